#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/credential_file.h"

namespace ravlon {
namespace {

// The POSIX access list as the kernel hands it out in the extended
// attribute "system.posix_acl_access": a 4-byte version (2), then entries of
// a 2-byte tag, a 2-byte permission set and a 4-byte id, little-endian.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUserObj = 0x01;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr uint16_t kAclRead = 0x04;
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
// An access list of more entries than this is none that systemd wrote.
constexpr std::size_t kAclEntriesLimit = 32;

uint32_t little(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Returns the canonical path of `path`, or an empty text.
std::string canonical(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return std::string();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Returns true when the file lies below the directory `directory`.
bool liesBelow(int fd, const std::string& directory) {
  const std::string base = canonical(directory.c_str());
  const std::string file = canonical(("/proc/self/fd/" + std::to_string(fd)).c_str());
  return !base.empty() && file.size() > base.size() + 1 &&
         file.compare(0, base.size(), base) == 0 && file[base.size()] == '/';
}

// Returns true when the access list reads: owner read, one named user (the
// effective one) read, owning group nothing, mask read, others nothing.
bool grantsTheUserAlone(int fd) {
  unsigned char acl[kAclHeader + kAclEntry * kAclEntriesLimit];
  const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
  if (size < static_cast<ssize_t>(kAclHeader) ||
      (static_cast<std::size_t>(size) - kAclHeader) % kAclEntry != 0 ||
      little(acl, 4) != kAclVersion) {
    return false;
  }
  const uint32_t user = static_cast<uint32_t>(::geteuid());
  int namedUsers = 0;
  for (std::size_t at = kAclHeader; at < static_cast<std::size_t>(size); at += kAclEntry) {
    const uint32_t tag = little(acl + at, 2);
    const uint32_t perm = little(acl + at + 2, 2);
    const uint32_t id = little(acl + at + 4, 4);
    switch (tag) {
      case kAclUserObj:
      case kAclMask:
        if (perm != kAclRead) return false;
        break;
      case kAclUser:
        if (id != user || perm != kAclRead) return false;
        ++namedUsers;
        break;
      case kAclGroupObj:
      case kAclOther:
        if (perm != 0) return false;
        break;
      case kAclGroup:
      default:
        return false;
    }
  }
  return namedUsers == 1;
}

}  // namespace

bool isSystemdCredential(const Environment& env, const File& file) {
  const auto directory = env.get("CREDENTIALS_DIRECTORY");
  if (!directory || directory->empty()) return false;
  const int fd = static_cast<int>(file.handle());
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (info.st_uid != 0 || (info.st_mode & 07777) != 0440) return false;
  return liesBelow(fd, *directory) && grantsTheUserAlone(fd);
}

}  // namespace ravlon
