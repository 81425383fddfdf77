/*
 * Turns a path or standard input into text, or into a worded reason. Both ways of opening leave
 * one Status, so reading starts only after success and a single switch words the failures.
 */
#include "fleet/input/named_file.h"

#include "base/checked_path.h"
#include "base/files.h"

namespace ravlon::fleet {

Status readNamedFile(const std::string& path, std::size_t limit, std::string& text) {
  text.clear();
  File file;
  Status opened = Status::done();
  if (path == "-") {
    const FileStatus status = openStandardInput(file);
    opened = Status::fileFailed(status, status == FileStatus::kOk ? "" : lastFileError());
  } else {
    CheckedPath checked;
    opened = checked.resolve(path, CheckedPath::LastLink::kFollowOrDescriptor);
    if (opened.ok()) opened = checked.openForReading(file);
  }
  if (opened.ok()) {
    // A FIFO opened before its writer would otherwise look ended and give an empty text.
    waitForWriter(file);
    const FileStatus status = readRest(file, limit, text);
    opened = Status::fileFailed(status, status == FileStatus::kFailed ? lastFileError() : "");
  }
  switch (opened.file()) {
    case FileStatus::kOk:
      return Status::done();
    case FileStatus::kNotRegular:
      return Status::failed("not a file or pipe");
    case FileStatus::kTooBig:
      text.clear();
      return Status::failed("larger than " + limitText(limit));
    default:
      return opened;
  }
}

std::string limitText(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // A limit of 0 divides evenly too, so it is kept out here and reads "0 bytes".
  if (limit % kMiB == 0 && limit > 0) return std::to_string(limit / kMiB) + " MiB";
  return std::to_string(limit) + " bytes";
}

}  // namespace ravlon::fleet
