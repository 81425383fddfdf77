// The file seam on the Win32 API, for the Windows build: the one file of its
// build that calls the system's file functions.
//
// Files are always binary: the tool's own CR LF handling is the only one (a
// text-mode file would write CR CR LF and stop reading at a 0x1A byte).
// Paths are the tool's single-byte texts, handed to the ANSI functions, as
// the command line arrives in the ANSI code page too. Opens never follow a
// reparse point (a symbolic link or junction) and refuse it, like anything
// that is not a file on a disk.
#include <aclapi.h>
#include <windows.h>
#include <winsock2.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"

namespace ravlon {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The byte whose lock serializes the appends of all runs, and the one the
// lock files' lock covers: far past any end a file reaches, so that neither
// lock covers data that others read (Windows locks are mandatory).
constexpr uint64_t kAppendLockOffset = 1ull << 62;
constexpr uint64_t kFileLockOffset = kAppendLockOffset + 1;
// A lock held by another process is asked for again after this pause.
constexpr int kLockPauseMillis = 10;

HANDLE handleOf(File::Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

FileStatus statusOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileStatus::kMissing;
    default:
      return FileStatus::kFailed;
  }
}

// Returns the SID of the running user in `buffer`, or null.
PSID currentUser(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  buffer.resize(needed);
  const bool got =
      needed != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  ::CloseHandle(token);
  return got ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// Returns true when `sid` is the well-known account `type`.
bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  unsigned char buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// Returns true unless the file belongs to the running user and its access
// list grants nothing to any account but that user, SYSTEM and
// BUILTIN\Administrators (what an owner-only file is on Windows).
bool openToOthers(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  std::vector<unsigned char> userBuffer;
  PSID user = currentUser(userBuffer);
  // No access list at all grants everything to everyone.
  bool open = user == nullptr || owner == nullptr || !::EqualSid(owner, user) || dacl == nullptr;
  for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) {
      open = true;
      break;
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    // Only grants count, and only those that apply to the file itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE ||
        header->AceType == SYSTEM_AUDIT_ACE_TYPE) {
      continue;
    }
    // Any other kind of grant (object or callback entries) counts as open
    // rather than being guessed at.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    open = header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
           (!::EqualSid(sid, user) && !isWellKnown(sid, WinLocalSystemSid) &&
            !isWellKnown(sid, WinBuiltinAdministratorsSid));
  }
  ::LocalFree(descriptor);
  return open;
}

// Returns kOk with `file` open on the regular disk file at `path`. A reparse
// point is opened as itself and refused (kLink), as are directories, pipes,
// consoles and devices (kNotRegular); a refused path creates nothing that
// was not there.
FileStatus openChecked(const std::string& path, DWORD access, DWORD creation, File& file,
                       bool checkOthers = false) {
  file = File();
  const HANDLE handle =
      ::CreateFileA(path.c_str(), access, kShareAll, nullptr, creation,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileStatus::kLink;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileStatus::kNotRegular;
    }
    ::SetLastError(error);
    return statusOfError(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FileStatus status = FileStatus::kOk;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    status = FileStatus::kNotRegular;
  } else if (!::GetFileInformationByHandle(handle, &info)) {
    status = FileStatus::kFailed;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status = FileStatus::kLink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status = FileStatus::kNotRegular;
  }
  if (status != FileStatus::kOk) {
    ::CloseHandle(handle);
    return status;
  }
  const bool others = checkOthers && openToOthers(handle);
  file = File(reinterpret_cast<File::Handle>(handle), others);
  return FileStatus::kOk;
}

std::string systemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

std::string lastFileError() {
  return systemText(::GetLastError());
}

int64_t File::read(char* buffer, std::size_t capacity) {
  const DWORD bounded = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!::ReadFile(handleOf(handle_), buffer, bounded, &got, nullptr)) {
    // A pipe whose writer has closed its end is at its end.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

bool File::writeAll(std::string_view bytes) {
  // Under the append lock, at the end of the file: concurrent runs appending
  // to one log lose or tear no line (FILE_APPEND_DATA alone does not ensure
  // that everywhere). For a file of this run alone the lock costs nothing.
  const HANDLE file = handleOf(handle_);
  OVERLAPPED lock = at(kAppendLockOffset);
  const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock);
  LARGE_INTEGER zero{};
  bool ok = locked && ::SetFilePointerEx(file, zero, nullptr, FILE_END);
  while (ok && !bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    ok = ::WriteFile(file, bytes.data(), chunk, &written, nullptr) && written != 0;
    if (ok) bytes.remove_prefix(written);
  }
  if (locked) {
    const DWORD error = ::GetLastError();
    OVERLAPPED unlock = at(kAppendLockOffset);
    ::UnlockFileEx(file, 0, 1, 0, &unlock);
    ::SetLastError(error);
  }
  return ok;
}

int64_t File::position() {
  LARGE_INTEGER zero{};
  LARGE_INTEGER now{};
  if (!::SetFilePointerEx(handleOf(handle_), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

bool File::identity(FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handleOf(handle_), &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool File::lockExclusive(int64_t waitMillis) {
  const HANDLE file = handleOf(handle_);
  // Tried in pauses, so that a console event ends the wait at once.
  for (int64_t waited = 0;; waited += kLockPauseMillis) {
    OVERLAPPED lock = at(kFileLockOffset);
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lock)) {
      return true;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION || (waitMillis >= 0 && waited >= waitMillis))
      return false;
    if (interruptWakeFd() >= 0 && interruptSignal() != 0) {
      errno = EINTR;
      return false;
    }
    ::Sleep(kLockPauseMillis);
  }
}

bool File::close() {
  if (handle_ == kNoHandle) return true;
  const bool closed = ::CloseHandle(handleOf(handle_));
  handle_ = kNoHandle;
  return closed;
}

FileStatus openForReading(const std::string& path, File& file) {
  return openChecked(path, GENERIC_READ | READ_CONTROL, OPEN_EXISTING, file, true);
}

FileStatus openForAppending(const std::string& path, File& file) {
  // Read access too: the append lock needs it.
  return openChecked(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS, file);
}

FileStatus openPrivateForAppending(const std::string& path, File& file) {
  // A new file takes the access rights of its folder, as the log does.
  return openForAppending(path, file);
}

FileStatus openForRewriting(const std::string& path, File& file) {
  const FileStatus status = openChecked(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, file);
  if (status != FileStatus::kOk) return status;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handleOf(file.handle()), zero, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handleOf(file.handle()))) {
    const DWORD error = ::GetLastError();
    file.close();
    ::SetLastError(error);
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

FileStatus openStream(const std::string& path, File& file) {
  file = File();
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return FileStatus::kNotRegular;
    }
    ::SetLastError(error);
    return statusOfError(error);
  }
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    ::CloseHandle(handle);
    return FileStatus::kNotRegular;
  }
  file = File(reinterpret_cast<File::Handle>(handle));
  return FileStatus::kOk;
}

// Windows has no FIFOs in its file system; a pipe's read waits for its writer.
void waitForWriter(const File&) {}

FileStatus openStandardInput(File& file) {
  file = File();
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return FileStatus::kFailed;
  }
  file = File(reinterpret_cast<File::Handle>(copy));
  return FileStatus::kOk;
}

FileStatus openLockFile(const std::string& path, File& file) {
  FileStatus status = openChecked(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, file);
  if (status == FileStatus::kFailed && ::GetLastError() == ERROR_ACCESS_DENIED) {
    status = openChecked(path, GENERIC_READ, OPEN_EXISTING, file);
  }
  return status;
}

FileStatus linkIdentity(const std::string& path, FileIdentity& identity, int64_t& size) {
  const HANDLE handle =
      ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return statusOfError(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!got) return FileStatus::kFailed;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileStatus::kOk;
}

FileStatus fileFacts(const std::string& path, Links links, FileFacts& facts) {
  facts = FileFacts();
  // Backup semantics open a folder too; a reparse point is opened as itself
  // only when it is not to be followed.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::kNoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE handle = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return statusOfError(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(handle, &info);
  const DWORD type = ::GetFileType(handle);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!got) {
    ::SetLastError(error);
    return FileStatus::kFailed;
  }
  if (links == Links::kNoFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    facts.kind = FileKind::kLink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = FileKind::kDirectory;
  } else if (type == FILE_TYPE_DISK) {
    facts.kind = FileKind::kRegular;
  }
  facts.identity.device = info.dwVolumeSerialNumber;
  facts.identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return FileStatus::kOk;
}

FileStatus checkAccess(const std::string& path, unsigned rights) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return statusOfError(::GetLastError());
  // The read-only attribute of a folder says nothing of its files.
  if ((rights & kMayWrite) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

bool onReadOnlyFileSystem(const std::string& path) {
  // A volume's path is never longer than the longest path Windows takes.
  std::string volume(32768, '\0');
  if (!::GetVolumePathNameA(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return false;
  }
  DWORD flags = 0;
  return ::GetVolumeInformationA(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                 0) &&
         (flags & FILE_READ_ONLY_VOLUME) != 0;
}

std::string executablePath() {
  // The call cuts the path short to the buffer and says so only by filling
  // it: the buffer grows until the path fits with room to spare.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool removeFile(const std::string& path) {
  return ::DeleteFileA(path.c_str());
}

bool renameFile(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

FileStatus freeSpaceFor(const std::string& path, uint64_t& bytes) {
  bytes = 0;
  // The bytes free to the caller: quotas and the like counted.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExA(path.c_str(), &available, nullptr, nullptr)) {
    return statusOfError(::GetLastError());
  }
  bytes = available.QuadPart;
  return FileStatus::kOk;
}

NameMatch matchFileName(const std::string& path) {
  // The file systems of Windows match names without regard to case already.
  NameMatch match;
  match.path = path;
  return match;
}

std::string currentDirectory() {
  const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return {};
  std::string path(needed, '\0');
  const DWORD length = ::GetCurrentDirectoryA(needed, path.data());
  path.resize(length < needed ? length : 0);
  return path;
}

bool readStandardInput(std::size_t limit, const char* prompt, Secret& input) {
  input.clear();
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode);
  if (console) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    ::SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  }
  bool ok = true;
  char chunk[4096];
  while (input.size() <= limit) {
    DWORD got = 0;
    if (!::ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
      // A pipe whose writer has gone ends the input like an end of file.
      ok = ::GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    input.append(std::string_view(chunk, got));
    // At a console the value ends with the first line.
    if (console && input.view().find('\n') != std::string_view::npos) break;
  }
  if (console) {
    ::SetConsoleMode(in, mode);
    std::fputs("\n", stderr);
  }
  wipeBytes(chunk, sizeof chunk);
  return ok && input.size() <= limit;
}

}  // namespace ravlon
