#include "fleet/input/named_file.h"

#include "base/checked_path.h"
#include "base/files.h"

namespace ravlon::fleet {

Status readNamedFile(const std::string& path, std::size_t limit, std::string& text) {
  text.clear();
  File file;
  std::string error;
  FileStatus status = FileStatus::kOk;
  if (path == "-") {
    status = openStandardInput(file);
    if (status != FileStatus::kOk) error = lastFileError();
  } else {
    CheckedPath checked;
    status = checked.resolve(path, CheckedPath::LastLink::kFollowOrDescriptor, error);
    if (status == FileStatus::kOk) status = checked.openForReading(file, error);
  }
  if (status == FileStatus::kOk) {
    waitForWriter(file);
    status = readRest(file, limit, text);
    if (status == FileStatus::kFailed) error = lastFileError();
  }
  switch (status) {
    case FileStatus::kOk:
      return Status::done();
    case FileStatus::kNotRegular:
      return Status::failed("not a file or pipe");
    case FileStatus::kTooBig:
      text.clear();
      return Status::failed("larger than " + limitText(limit));
    default:
      return Status::failed(error);
  }
}

std::string limitText(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (limit % kMiB == 0 && limit > 0) return std::to_string(limit / kMiB) + " MiB";
  return std::to_string(limit) + " bytes";
}

}  // namespace ravlon::fleet
