// The Windows Sockets numbers that the socket layers report, the one table
// of them, and how POSIX error numbers are carried over to them. The names
// are the project's own: the Windows build's headers define WSAEINTR and
// the like as macros.
#pragma once

#include <cstdint>

namespace ravlon {

namespace wsa {
inline constexpr int32_t kInterrupted = 10004;  // a wait that a signal ended
inline constexpr int32_t kBadHandle = 10009;
inline constexpr int32_t kAccessDenied = 10013;
inline constexpr int32_t kBadAddress = 10014;
inline constexpr int32_t kInvalidArgument = 10022;
inline constexpr int32_t kTooManyOpen = 10024;
inline constexpr int32_t kWouldBlock = 10035;  // also: a connect under way
inline constexpr int32_t kNotASocket = 10038;
inline constexpr int32_t kFamilyUnsupported = 10047;
inline constexpr int32_t kAddressInUse = 10048;
inline constexpr int32_t kAddressUnavailable = 10049;
inline constexpr int32_t kNetworkDown = 10050;
inline constexpr int32_t kNetworkUnreachable = 10051;
inline constexpr int32_t kConnectionAborted = 10053;
inline constexpr int32_t kConnectionReset = 10054;
inline constexpr int32_t kNoBuffers = 10055;
inline constexpr int32_t kConnected = 10056;
inline constexpr int32_t kNotConnected = 10057;
inline constexpr int32_t kTimedOut = 10060;
inline constexpr int32_t kConnectionRefused = 10061;
inline constexpr int32_t kHostDown = 10064;
inline constexpr int32_t kHostUnreachable = 10065;
// The resolver's codes.
inline constexpr int32_t kHostNotFound = 11001;
inline constexpr int32_t kTryAgain = 11002;
inline constexpr int32_t kNoRecovery = 11003;
inline constexpr int32_t kNoAddress = 11004;  // the name has no IPv4 address
}  // namespace wsa

// An error without a Windows Sockets counterpart is reported as this base
// plus its POSIX number, outside the range of the Windows Sockets numbers.
inline constexpr int32_t kUnmappedErrorBase = 20000;

// Returns the Windows Sockets number of a POSIX errno value.
int32_t windowsSocketsCode(int posixError);

// Returns the Windows Sockets number of a getaddrinfo result (wsa::kHostNotFound
// to wsa::kNoAddress); `posixError` is used for EAI_SYSTEM.
int32_t resolverCode(int gaiError, int posixError);

}  // namespace ravlon
