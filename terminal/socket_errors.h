// How POSIX error numbers are carried over to Windows Sockets numbers.
#pragma once

#include <cstdint>

namespace ravlon {

// An error without a Windows Sockets counterpart is reported as this base
// plus its POSIX number, outside the range of the Windows Sockets numbers.
inline constexpr int32_t kUnmappedErrorBase = 20000;

// Returns the Windows Sockets number of a POSIX errno value.
int32_t windowsSocketsCode(int posixError);

// Returns the Windows Sockets number of a getaddrinfo result (11001 host not
// found, 11002 try again, 11003 no recovery, 11004 no IPv4 address);
// `posixError` is used for EAI_SYSTEM.
int32_t resolverCode(int gaiError, int posixError);

}  // namespace ravlon
