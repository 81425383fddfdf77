// How a step of one of the project's programs ended: done, or failed with
// the reason in the words the program shows. A failed file operation keeps
// the file seam's FileStatus beside its reason, so that a caller can tell a
// file refused from one that is missing. Database reads keep their status
// codes (Oracle numbering) and the file seam itself its FileStatus.
#pragma once

#include <string>

#include "base/files.h"

namespace ravlon {

class [[nodiscard]] Status {
 public:
  // Returns the status of a step that went through.
  static Status done() { return Status(); }
  // Returns the status of a step that failed for `reason`.
  static Status failed(std::string reason);
  // Returns the status of a file operation that ended with `file`: done for
  // kOk (`reason` is dropped), failed for `reason` otherwise.
  static Status fileFailed(FileStatus file, std::string reason);

  bool ok() const { return file_ == FileStatus::kOk; }
  // Returns the reason of a failed step; empty when it went through.
  const std::string& reason() const { return reason_; }
  // Returns how the file operation ended: kOk when done, kFailed for a
  // failure that came from no file operation.
  FileStatus file() const { return file_; }

 private:
  Status() = default;
  Status(FileStatus file, std::string reason);

  FileStatus file_ = FileStatus::kOk;
  std::string reason_;
};

}  // namespace ravlon
