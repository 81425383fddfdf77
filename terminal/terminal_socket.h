// TerminalSocket: the tagged TCP connection to one time-recording terminal.
// Every wait is bounded by the object's time-out; errors are Windows Sockets
// numbers, the last one kept in the object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/socket_errors.h"
#include "terminal/socket_layer.h"

namespace ravlon {

inline constexpr char kSocketTag[] = "KVSocket";

// Longest dotted address text and host name that are taken.
inline constexpr std::size_t kDottedAddressChars = 15;
inline constexpr std::size_t kHostNameChars = 255;

// Set by the first createSocket whose start of the socket layer succeeded;
// later creations skip the start.
extern bool socketLayerStarted;

struct TerminalSocket {
  char tag[sizeof kSocketTag] = {};
  int handle = -1;
  int32_t lastError = 0;
  uint32_t address = 0;  // network byte order
  std::string dottedAddress;
  std::string hostName;
  uint16_t port = 0;  // host byte order
  int32_t timeoutSeconds = 0;
  SocketLayer* layer = nullptr;
};

// Returns a new object, or null with the code in `errorOut`.
TerminalSocket* createSocket(int32_t& errorOut, SocketLayer& layer = systemSocketLayer());
// Returns 0; closes the connection and releases the object.
int32_t freeSocket(TerminalSocket* socket);
// Returns 0 when `text` is a usable dotted IPv4 address, else wsa::kInvalidArgument.
int32_t setDottedAddress(TerminalSocket* socket, std::string_view text);
// Returns 0 when `name` was resolved, else wsa::kInvalidArgument or the
// resolver's code.
int32_t resolveHostName(TerminalSocket* socket, std::string_view name);
// Returns 0; keeps the low 16 bits of `port`.
int32_t setPort(TerminalSocket* socket, uint32_t port);
// Returns 0; every wait is bounded by `seconds`.
int32_t setTimeout(TerminalSocket* socket, int32_t seconds);
// Returns 0 when connected, else the code (also kept in `lastError`).
int32_t openConnection(TerminalSocket* socket);
// Returns 0, or the code when closing failed.
int32_t closeConnection(TerminalSocket* socket);
// Returns the bytes received (once `minimum` are there), 0 when the time-out
// ran out, -1 on a failure.
int32_t receiveData(TerminalSocket* socket, char* buffer, int32_t capacity, int32_t minimum);
// Returns the bytes taken (without `wait`), `length` once writable again
// (with `wait`), 0 when that wait ran out, -1 on a failure.
int32_t sendData(TerminalSocket* socket, const char* data, int32_t length, bool wait);
// Returns the code of the last failure recorded in the object.
int32_t lastSocketError(const TerminalSocket* socket);

}  // namespace ravlon
