/*
 * Wraps Win32 file calls so that several processes can share files and secrets can be checked
 * before use. openRegular opens first and then judges the open handle, not the path, so that the
 * checks hold for the very file that is used. The other functions mostly take such a handle and
 * leave it open; replaceWhole works on a path and cleans up its own temporary file.
 */
#include "run/windows_file.h"

#include <aclapi.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace ravlon::win32 {

namespace {

// The byte whose lock serializes the appends: far past any end a log
// reaches, so that it never covers data that readers want.
constexpr uint64_t kAppendLockOffset = 1ull << 62;
// Sharing deletion lets another process rename or delete the file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED at(uint64_t offset) {
  // Win32 takes the offset in two halves: 1 << 62 becomes Offset 0 and OffsetHigh 0x40000000.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Returns true once every byte is written (WriteFile may take fewer).
bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so larger texts go out in pieces of at most 1 GiB.
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A success with nothing written counts as a failure, or the loop would never end.
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Returns the SID of the running user in `buffer`, or null.
PSID currentUser(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  // The first query has no buffer and only tells the size needed; it stays 0 when even that fails.
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  buffer.resize(needed);
  const bool got =
      needed != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  ::CloseHandle(token);
  // The SID points into `buffer`, which must therefore outlive every use of the result.
  return got ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// Returns true when `sid` is the well-known account `type`.
bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  unsigned char buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

}  // namespace

OpenStatus openRegular(const std::string& path, DWORD access, DWORD creation, FileHandle& out) {
  HANDLE file = ::CreateFileA(path.c_str(), access, kShareAll, nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The error is fetched before any other system call can overwrite it.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OpenStatus::kMissing;
    // A directory opened for data, or a device name.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return OpenStatus::kNotRegular;
      }
    }
    return OpenStatus::kFailed;
  }
  // From here the handle has an owner, so the refusal below closes the file as it returns.
  FileHandle handle(file);
  // A pipe, a console or a device is no disk file, and a reparse point was
  // opened as itself.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return OpenStatus::kNotRegular;
  }
  // `out` changes only on success; a handle it held before is closed by the assignment.
  out = std::move(handle);
  return OpenStatus::kOpened;
}

int64_t appendLocked(HANDLE file, std::string_view bytes) {
  OVERLAPPED lock = at(kAppendLockOffset);
  // This waits without a time limit until the other holders let go. Windows allows a lock past the
  // end of the file, and it does not make the file grow.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) return -1;
  LARGE_INTEGER end{};
  int64_t size = -1;
  LARGE_INTEGER zero{};
  // The end is sought under the lock: found earlier, it could be outdated by another append, whose
  // bytes this write would then overwrite.
  if (::SetFilePointerEx(file, zero, &end, FILE_END) && writeAll(file, bytes)) {
    LARGE_INTEGER after{};
    // The size is also read under the lock, so it ends with the bytes just written and not with
    // those of another run.
    if (::GetFileSizeEx(file, &after)) size = after.QuadPart;
  }
  // The range must match the locked one exactly, or the unlock fails.
  OVERLAPPED unlock = at(kAppendLockOffset);
  ::UnlockFileEx(file, 0, 1, 0, &unlock);
  return size;
}

bool identityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  // The two halves join to one number: high 1 and low 2 give 0x100000002.
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool identityAt(const std::string& path, FileIdentity& identity) {
  FileHandle file;
  // Reading attributes is all that is asked for, as no content is needed.
  if (openRegular(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, file) != OpenStatus::kOpened) {
    return false;
  }
  return identityOf(file.get(), identity);
}

bool lockExclusive(HANDLE file, int millis) {
  // At least one attempt is made, even with `millis` 0. With 25 there are four, after 0, 10, 20
  // and 30 ms of sleep.
  for (int waited = 0;; waited += 10) {
    OVERLAPPED whole = at(0);
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      return true;
    }
    // Only a lock held elsewhere is worth waiting for; any other error ends the attempts at once.
    if (::GetLastError() != ERROR_LOCK_VIOLATION || waited >= millis) return false;
    ::Sleep(10);
  }
}

bool readAll(HANDLE file, std::size_t limit, std::string& content) {
  content.clear();
  char chunk[4096];
  // Reading starts at the handle's current position and stops soon after the limit is passed: with
  // a limit of 5000, two full chunks give 8192 bytes, cut below to 5001.
  while (content.size() <= limit) {
    DWORD got = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) return false;
    if (got == 0) break;
    content.append(chunk, got);
  }
  if (content.size() > limit + 1) content.resize(limit + 1);
  return true;
}

bool replaceWhole(const std::string& path, std::string_view content, DWORD& error) {
  const std::size_t cut = path.find_last_of("\\/");
  // The separator stays on the folder, so that "C:\x" gives the root "C:\" and not "C:", the
  // current folder of that drive. A bare name gives ".".
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  char temporary[MAX_PATH + 1];
  if (folder.size() > MAX_PATH - 14 ||
      ::GetTempFileNameA(folder.c_str(), "rav", 0, temporary) == 0) {
    error = ::GetLastError();
    return false;
  }
  bool written = false;
  {
    // GetTempFileName has already created the file, hence TRUNCATE_EXISTING. The block closes this
    // unshared handle before the replace, which could not open the file otherwise.
    FileHandle file(::CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    written = file.valid() && writeAll(file.get(), content) && ::FlushFileBuffers(file.get());
    // Read before the handle closes, as closing may change the last error.
    if (!written) error = ::GetLastError();
  }
  if (written) {
    if (::ReplaceFileA(path.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
      return true;
    }
    error = ::GetLastError();
    // No old file to replace: the new one takes its place.
    if (error == ERROR_FILE_NOT_FOUND &&
        ::MoveFileExA(temporary, path.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    // When the old file was missing, the failure to report is that of the move.
    if (error == ERROR_FILE_NOT_FOUND) error = ::GetLastError();
  }
  ::DeleteFileA(temporary);
  return false;
}

std::string ownerOnlyProblem(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Owner and list point into `descriptor`, so it is freed only after the last comparison.
  if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "Zugriffsrechte nicht lesbar";
  }
  std::string problem;
  std::vector<unsigned char> userBuffer;
  PSID user = currentUser(userBuffer);
  if (user == nullptr || owner == nullptr || !::EqualSid(owner, user)) {
    problem = "Datei geh\xF6rt nicht dem Benutzer";
  } else if (dacl == nullptr) {
    // No access list at all grants everything to everyone.
    problem = "Datei ist f\xFCr andere zug\xE4nglich";
  } else {
    // An empty list grants nothing and passes, unlike the null list above. The first problem found
    // ends the loop.
    for (DWORD i = 0; i < dacl->AceCount && problem.empty(); ++i) {
      void* entry = nullptr;
      if (!::GetAce(dacl, i, &entry)) {
        problem = "Zugriffsrechte nicht lesbar";
        break;
      }
      const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
      // Only grants count, and only those that apply to the file itself.
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE ||
          header->AceType == SYSTEM_AUDIT_ACE_TYPE) {
        continue;
      }
      // Any other kind of grant (object or callback entries) is refused
      // rather than guessed at.
      PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
      // The type is tested first, because only a plain grant surely has its SID at SidStart; for
      // other kinds the comparisons are never reached.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (!::EqualSid(sid, user) && !isWellKnown(sid, WinLocalSystemSid) &&
           !isWellKnown(sid, WinBuiltinAdministratorsSid))) {
        problem = "Datei ist f\xFCr andere zug\xE4nglich";
      }
    }
  }
  ::LocalFree(descriptor);
  return problem;
}

bool readConsoleWithoutEcho(const char* prompt, std::string& line, bool& ok) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, which is how redirected input is told apart.
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !::GetConsoleMode(input, &mode)) {
    return false;
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  ::SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  line.clear();
  ok = true;
  char chunk[256];
  // A long line arrives in several chunks. The line end stays in `line`, and the size bound stops
  // input that never brings one.
  while (line.find('\n') == std::string::npos && line.size() <= 64 * 1024) {
    DWORD got = 0;
    if (!::ReadFile(input, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    line.append(chunk, got);
  }
  ::SetConsoleMode(input, mode);
  // The user's Enter was not echoed, so the cursor is moved on here.
  std::fputs("\n", stderr);
  return true;
}

}  // namespace ravlon::win32
