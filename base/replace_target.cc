// The parts of the replaced file that need no call of the system.
#include "base/replace_target.h"

namespace ravlon {

FileStatus replaceFile(const std::string& path, std::string_view content, std::string& error) {
  ReplaceTarget target;
  const FileStatus status = target.resolve(path, error);
  return status == FileStatus::kOk ? target.replace(content, error) : status;
}

}  // namespace ravlon
