// File operations of the Windows build on the Win32 API: the checked open,
// the locked append, the lock file, the replace that keeps the access list,
// the owner-only check of secret files and echo-off console input. Files are
// always binary: the tool's own CR LF handling is the only one. Paths are
// the tool's single-byte texts, passed to the ANSI functions, as the
// command line arrives in the ANSI code page too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon::win32 {

// Owns one handle; closes it when it goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Returns the handle and gives up its ownership.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

enum class OpenStatus { kOpened, kMissing, kNotRegular, kFailed };

// Returns how opening `path` went. A reparse point (a symbolic link or
// junction, dangling or not) is opened as itself, never followed, and like
// a directory, a device or a pipe it is refused as kNotRegular (nothing is
// created then). `creation` is CreateFile's disposition; all three sharing
// modes are granted, so that other runs append and roll over meanwhile.
OpenStatus openRegular(const std::string& path, DWORD access, DWORD creation, FileHandle& out);

// Returns the file's size after appending `bytes` at its end, -1 on a
// failure. An exclusive lock on a byte far past any end serializes the
// appends of all runs, so that no line is lost or torn.
int64_t appendLocked(HANDLE file, std::string_view bytes);

// Identity of a file: its volume and its index there.
struct FileIdentity {
  DWORD volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// Returns true with the identity and size of the open file.
bool identityOf(HANDLE file, FileIdentity& identity);

// Returns true with the identity of the regular file at `path` (a reparse
// point is not followed).
bool identityAt(const std::string& path, FileIdentity& identity);

// Returns true once the whole of `file` is locked exclusively, trying for at
// most `millis`; the lock ends with the handle.
bool lockExclusive(HANDLE file, int millis);

// Returns true with the file's content in `content`, cut to `limit` + 1
// bytes (more than `limit` means a larger file); false on a read failure.
bool readAll(HANDLE file, std::size_t limit, std::string& content);

// Returns true once `path` holds exactly `content`: written to a new file in
// the same folder, flushed, then put in place with ReplaceFile, which keeps
// the old file's owner, access list and attributes (MoveFileEx when there
// is no old file). `error` receives the system's code of a failure.
bool replaceWhole(const std::string& path, std::string_view content, DWORD& error);

// Returns an empty text when the open file belongs to the running user and
// its access list grants nothing to any other account than that user,
// SYSTEM and BUILTIN\Administrators; otherwise why not (German, Latin-1).
std::string ownerOnlyProblem(HANDLE file);

// Returns true with one line of console input, read without echo after
// `prompt` went to standard error, when standard input is a console; false
// (nothing shown or read) when it is not. `ok` is false after a read error.
bool readConsoleWithoutEcho(const char* prompt, std::string& line, bool& ok);

}  // namespace ravlon::win32
