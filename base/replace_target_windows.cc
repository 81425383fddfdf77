// The replaced file on Windows: no reparse point (a symbolic link or
// junction) is ever followed there, so the path is the file itself, and
// ReplaceFile keeps the old file's owner, access list and attributes.
#include <windows.h>

#include "base/replace_target.h"

namespace ravlon {
namespace {

constexpr const char* kLockSuffix = ".lck";

std::string withReason(const char* what) {
  return std::string(what) + ": " + lastFileError();
}

// Returns the absolute form of `path`, or `path` itself when it has none.
// ReplaceFile refuses relative names ("Directory name invalid").
std::string fullPathOf(const std::string& path) {
  const DWORD needed = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::string full(needed, '\0');
  const DWORD length = ::GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

// Returns the refusal of a file that is no longer the one resolved.
Status changedSinceResolved() {
  return Status::fileFailed(FileStatus::kRefused, "the file changed since its path was resolved");
}

}  // namespace

Status ReplaceTarget::resolve(const std::string& path) {
  *this = ReplaceTarget();
  path_ = fullPathOf(path);
  const std::size_t cut = path_.find_last_of("\\/");
  name_ = cut == std::string::npos ? path_ : path_.substr(cut + 1);
  const DWORD attributes = ::GetFileAttributesA(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return Status::done();  // created when written
    return Status::fileFailed(
        code == ERROR_PATH_NOT_FOUND ? FileStatus::kMissing : FileStatus::kFailed,
        withReason("cannot look at the file"));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
  }
  int64_t size = 0;
  if (linkIdentity(path_, identity_, size) != FileStatus::kOk) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot look at the file"));
  }
  exists_ = true;
  return Status::done();
}

bool ReplaceTarget::samePlace(const ReplaceTarget& other) const {
  return path_ == other.path_;
}

Status ReplaceTarget::read(std::size_t limit, std::string& content) {
  content.clear();
  File file;
  const FileStatus status = openForReading(path_, file);
  if (status == FileStatus::kMissing && !exists_) return Status::done();
  FileIdentity opened;
  if (status == FileStatus::kMissing || status == FileStatus::kLink ||
      (status == FileStatus::kOk && (!file.identity(opened) || !(opened == identity_)))) {
    return changedSinceResolved();
  }
  if (status != FileStatus::kOk) {
    return Status::fileFailed(status, status == FileStatus::kNotRegular
                                          ? "not a regular file"
                                          : withReason("cannot read the file"));
  }
  const FileStatus got = readRest(file, limit, content);
  if (got == FileStatus::kTooBig)
    return Status::fileFailed(got, "file too big for a settings file");
  if (got == FileStatus::kFailed)
    return Status::fileFailed(got, withReason("cannot read the file"));
  return Status::fileFailed(got, std::string());
}

Status ReplaceTarget::openLock(File& lock) {
  const FileStatus status = openLockFile(path_ + kLockSuffix, lock);
  return Status::fileFailed(status, status == FileStatus::kOk ? std::string() : lastFileError());
}

int ReplaceTarget::removeLeftovers() {
  // The temporary files of GetTempFileName carry no name of the file they
  // were for, so none is taken for a leftover of this one.
  return 0;
}

Status ReplaceTarget::replace(std::string_view content) {
  FileIdentity current;
  int64_t size = 0;
  const FileStatus now = linkIdentity(path_, current, size);
  if ((now == FileStatus::kOk) != exists_ || (exists_ && !(current == identity_))) {
    return changedSinceResolved();
  }
  return writeReplacement(content, exists_ ? 0 : -1, 0, 0);
}

Status ReplaceTarget::publish(std::string_view content, unsigned int) {
  // -2: whatever is there now is replaced, with the folder's rights.
  return writeReplacement(content, -2, 0, 0);
}

Status ReplaceTarget::writeReplacement(std::string_view content, int64_t owner, int64_t,
                                       unsigned int) {
  const std::size_t cut = path_.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? "." : path_.substr(0, cut + 1);
  char temporary[MAX_PATH + 1];
  if (folder.size() > MAX_PATH - 14 ||
      ::GetTempFileNameA(folder.c_str(), "rav", 0, temporary) == 0) {
    return Status::fileFailed(FileStatus::kFailed,
                              withReason("cannot create a temporary file beside it"));
  }
  File written;
  const HANDLE handle = ::CreateFileA(temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) written = File(reinterpret_cast<File::Handle>(handle));
  if (!written.isOpen() || !written.writeAll(content) || !::FlushFileBuffers(handle) ||
      !written.close()) {
    Status failed =
        Status::fileFailed(FileStatus::kFailed, withReason("cannot write the temporary file"));
    written.close();
    ::DeleteFileA(temporary);
    return failed;
  }
  // An owner to keep (0 here) means ReplaceFile, which keeps the old
  // file's owner, access list and attributes; a new file takes its place by
  // a move that replaces nothing (-1), a published one by one that does.
  bool replaced = false;
  if (owner >= 0) {
    replaced = ::ReplaceFileA(path_.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                              nullptr, nullptr);
  } else {
    replaced =
        ::MoveFileExA(temporary, path_.c_str(),
                      MOVEFILE_WRITE_THROUGH | (owner == -2 ? MOVEFILE_REPLACE_EXISTING : 0));
  }
  if (!replaced) {
    Status failed = Status::fileFailed(FileStatus::kFailed, withReason("cannot replace the file"));
    ::DeleteFileA(temporary);
    return failed;
  }
  return Status::done();
}

}  // namespace ravlon
