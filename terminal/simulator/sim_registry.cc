/*
 * Holds a simulated terminal's entries in memory and carries them to and from a text file. Loading
 * sends each line through the same split and accept steps that define an entry, so a name repeated
 * in the file keeps its first place and its last value. A changed flag, set by accepting and
 * cleared by a successful load or save, tells the caller whether the file needs writing.
 */
#include "terminal/simulator/sim_registry.h"

#include <string_view>

#include "base/files.h"
#include "base/replace_target.h"

namespace ravlon::sim {
namespace {

// A registry file larger than this is no registry.
constexpr std::size_t kRegistryFileLimit = 256u << 20;

}  // namespace

bool splitPayload(const std::string& payload, HeldEntry& entry) {
  const std::size_t first = payload.find(' ');
  if (first == std::string::npos) return false;
  // Only the first two blanks separate: "STRING Text a b" gives the value "a b".
  const std::size_t second = payload.find(' ', first + 1);
  if (second == std::string::npos) return false;
  entry.type = payload.substr(0, first);
  entry.name = payload.substr(first + 1, second - first - 1);
  entry.value = payload.substr(second + 1);
  return true;
}

Status Registry::load(const std::string& path) {
  entries_.clear();
  byName_.clear();
  changed_ = false;
  std::string content;
  switch (readWhole(path, kRegistryFileLimit, content)) {
    case FileStatus::kOk:
      break;
    case FileStatus::kMissing:
      // A missing file is a normal first start with no entries.
      return Status::done();
    case FileStatus::kTooBig:
      return Status::fileFailed(FileStatus::kTooBig,
                                "registry file " + path + ": larger than 256 MiB");
    case FileStatus::kFailed:
    default:
      return Status::fileFailed(FileStatus::kFailed,
                                "cannot read the registry file " + path + ": " + lastFileError());
  }
  std::string_view rest = content;
  int number = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    // The last line may lack its line end; then all that remains is taken.
    rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    HeldEntry entry;
    if (!splitPayload(line, entry)) {
      return Status::failed("registry file " + path + ", line " + std::to_string(number) +
                            ": expected \"type name value\"");
    }
    accept(entry);
  }
  // Accepting the loaded lines set the flag, but the file already holds them.
  changed_ = false;
  return Status::done();
}

void Registry::accept(const HeldEntry& entry) {
  changed_ = true;
  // The size before the insertion is the new entry's index. Entries are never removed singly, so
  // stored indexes stay right.
  const auto [place, added] = byName_.try_emplace(entry.name, entries_.size());
  if (added) {
    entries_.push_back(entry);
  } else {
    entries_[place->second] = entry;
  }
}

Status Registry::save(const std::string& path) {
  std::string content;
  std::size_t size = 0;
  for (const HeldEntry& entry : entries_) {
    // The 4 counts two blanks, CR and LF.
    size += entry.type.size() + entry.name.size() + entry.value.size() + 4;
  }
  content.reserve(size);
  for (const HeldEntry& entry : entries_) {
    content.append(entry.type).append(" ").append(entry.name).append(" ").append(entry.value);
    content.append("\r\n");
  }
  // On failure the flag stays set, so a later save is still due.
  if (Status replaced = replaceFile(path, content); !replaced.ok()) return replaced;
  changed_ = false;
  return Status::done();
}

}  // namespace ravlon::sim
