// The parts of the file seam that need no call of the system.
#include "base/files.h"

#include <cstring>

namespace ravlon {

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append(1, kPathSeparator).append(name);
  return path;
}

bool LineReader::fill() {
  if (atEnd_) return false;
  const int64_t n = file_.read(buffer_, sizeof buffer_);
  if (n <= 0) {
    atEnd_ = true;
    return false;
  }
  start_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
}

bool LineReader::next(std::string& line) {
  if (!nextWhole(line)) return false;
  // A zero byte ends the line's text, as it ends every text of the tool.
  if (const std::size_t zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
  return true;
}

bool LineReader::nextWhole(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (start_ == end_ && !fill()) break;
    any = true;
    const char* begin = buffer_ + start_;
    const void* lf = std::memchr(begin, '\n', end_ - start_);
    if (lf == nullptr) {
      line.append(begin, end_ - start_);
      start_ = end_;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    line.append(begin, length);
    start_ += length + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  // The last line has no LF after it.
  if (!any) return false;
  if (lastCr_ == LastCr::kIsLineEnd && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  FileFacts first;
  FileFacts second;
  return fileFacts(a, Links::kFollow, first) == FileStatus::kOk &&
         fileFacts(b, Links::kFollow, second) == FileStatus::kOk &&
         first.identity == second.identity;
}

FileStatus readWhole(const std::string& path, std::size_t limit, std::string& content) {
  content.clear();
  File file;
  const FileStatus status = openForReading(path, file);
  if (status != FileStatus::kOk) return status;
  return readRest(file, limit, content);
}

FileStatus readRest(File& file, std::size_t limit, std::string& content) {
  content.clear();
  char chunk[65536];
  for (;;) {
    const int64_t n = file.read(chunk, sizeof chunk);
    if (n < 0) return FileStatus::kFailed;
    if (n == 0) return FileStatus::kOk;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > limit) return FileStatus::kTooBig;
  }
}

}  // namespace ravlon
