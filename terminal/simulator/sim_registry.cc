/*
 * Keeps a simulated terminal's entries in memory and carries them to and from a text file. Loading
 * splits each line with splitPayload() and stores it through accept(), so a name repeated in the
 * file ends as one entry with its last value. Saving rewrites the whole file and clears the
 * changed mark only once the rename has succeeded, so a failed save can be tried again.
 */
#include "terminal/simulator/sim_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ravlon::sim {

bool splitPayload(const std::string& payload, HeldEntry& entry) {
  const std::size_t first = payload.find(' ');
  if (first == std::string::npos) return false;
  // In "INT StoNr1 4711" the blanks are at 3 and 10, so the name is the six characters from
  // position 4; later blanks stay in the value.
  const std::size_t second = payload.find(' ', first + 1);
  if (second == std::string::npos) return false;
  entry.type = payload.substr(0, first);
  entry.name = payload.substr(first + 1, second - first - 1);
  entry.value = payload.substr(second + 1);
  return true;
}

bool Registry::load(const std::string& path, std::string& error) {
  entries_.clear();
  byName_.clear();
  changed_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    error = "cannot read the registry file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    HeldEntry entry;
    if (!splitPayload(line, entry)) {
      error = "registry file " + path + ", line " + std::to_string(number) +
              ": expected \"type name value\"";
      return false;
    }
    accept(entry);
  }
  // accept() has marked each loaded entry as a change, although the file already holds it.
  changed_ = false;
  return true;
}

void Registry::accept(const HeldEntry& entry) {
  changed_ = true;
  // entries_.size() is the place a new name gets; for a known name try_emplace keeps the old
  // place.
  const auto [place, added] = byName_.try_emplace(entry.name, entries_.size());
  if (added) {
    entries_.push_back(entry);
  } else {
    entries_[place->second] = entry;
  }
}

bool Registry::save(const std::string& path) {
  std::string content;
  std::size_t size = 0;
  for (const HeldEntry& entry : entries_) {
    size += entry.type.size() + entry.name.size() + entry.value.size() + 4;
  }
  content.reserve(size);
  for (const HeldEntry& entry : entries_) {
    content.append(entry.type).append(" ").append(entry.name).append(" ").append(entry.value);
    content.append("\r\n");
  }
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == content.size() && ::fsync(fd) == 0;
  // close() is called first in the condition, so the descriptor is released even when writing
  // failed.
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return false;
  changed_ = false;
  return true;
}

}  // namespace ravlon::sim
