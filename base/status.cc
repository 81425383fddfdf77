/*
 * Builds the failed forms of Status; file_ alone decides ok(), so failed() stores kFailed even
 * where no file was involved.
 */
#include "base/status.h"

#include <utility>

namespace ravlon {

Status::Status(FileStatus file, std::string reason) : file_(file), reason_(std::move(reason)) {}

Status Status::failed(std::string reason) {
  return Status(FileStatus::kFailed, std::move(reason));
}

Status Status::fileFailed(FileStatus file, std::string reason) {
  if (file == FileStatus::kOk) return done();
  return Status(file, std::move(reason));
}

}  // namespace ravlon
