#include "terminal/terminal_socket.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace ravlon {

bool socketLayerStarted = false;

namespace {

// Returns true when `socket` is a live connection object.
bool tagged(const TerminalSocket* socket) {
  return socket != nullptr && socket->layer != nullptr &&
         std::memcmp(socket->tag, kSocketTag, sizeof kSocketTag) == 0;
}

// Stores `code` as the object's last error and returns it.
int32_t record(TerminalSocket* socket, int32_t code) {
  socket->lastError = code;
  return code;
}

// Closes the handle without looking at the result and forgets it.
void drop(TerminalSocket* socket) {
  if (socket->handle != -1) socket->layer->close(socket->handle);
  socket->handle = -1;
}

// Returns the bound of one wait in milliseconds; a negative time-out waits
// not at all rather than for ever.
int64_t timeoutMillis(const TerminalSocket* socket) {
  return socket->timeoutSeconds > 0 ? static_cast<int64_t>(socket->timeoutSeconds) * 1000 : 0;
}

// Returns the milliseconds left until `deadline`, never below 0.
int64_t millisLeft(TerminalSocket* socket, int64_t deadline) {
  const int64_t left = deadline - socket->layer->nowMillis();
  return left > 0 ? left : 0;
}

}  // namespace

TerminalSocket* createSocket(int32_t& errorOut, SocketLayer& layer) {
  errno = 0;
  TerminalSocket* socket = new (std::nothrow) TerminalSocket();
  if (socket == nullptr) {
    errorOut = errno != 0 ? errno : ENOMEM;
    return nullptr;
  }
  std::memcpy(socket->tag, kSocketTag, sizeof kSocketTag);
  socket->handle = -1;
  socket->layer = &layer;
  if (!socketLayerStarted) {
    const int32_t started = layer.startup();
    if (started != 0) {
      delete socket;
      errorOut = started;
      return nullptr;
    }
    socketLayerStarted = true;
  }
  return socket;
}

int32_t freeSocket(TerminalSocket* socket) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  closeConnection(socket);
  delete socket;
  return 0;
}

int32_t setDottedAddress(TerminalSocket* socket, std::string_view text) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  if (text.size() > kDottedAddressChars) return record(socket, wsa::kInvalidArgument);
  // A zero byte would end the text for the conversion; such a text is no address.
  if (text.find('\0') != std::string_view::npos) return record(socket, wsa::kInvalidArgument);
  socket->address = socket->layer->parseDotted(std::string(text));
  if (socket->address == 0 || socket->address == 0xFFFFFFFFu) {
    return record(socket, wsa::kInvalidArgument);
  }
  socket->dottedAddress = std::string(text);
  return 0;
}

int32_t resolveHostName(TerminalSocket* socket, std::string_view name) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  if (name.size() > kHostNameChars) return record(socket, wsa::kInvalidArgument);
  if (name.find('\0') != std::string_view::npos) return record(socket, wsa::kInvalidArgument);
  uint32_t address = 0;
  const int32_t code = socket->layer->resolve(std::string(name), address);
  if (code != 0) return record(socket, code);
  socket->address = address;
  socket->hostName = std::string(name);
  return 0;
}

int32_t setPort(TerminalSocket* socket, uint32_t port) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  socket->port = static_cast<uint16_t>(port & 0xFFFFu);
  return 0;
}

int32_t setTimeout(TerminalSocket* socket, int32_t seconds) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  socket->timeoutSeconds = seconds;
  return 0;
}

int32_t openConnection(TerminalSocket* socket) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  SocketLayer& layer = *socket->layer;
  // A connection still open is closed rather than leaked.
  drop(socket);
  int32_t error = 0;
  socket->handle = layer.openStream(error);
  if (socket->handle < 0) {
    socket->handle = -1;
    return record(socket, error);
  }
  if (int32_t code = layer.setNonBlocking(socket->handle); code != 0) return record(socket, code);
  if (socket->address == 0) {
    drop(socket);
    return record(socket, wsa::kAddressUnavailable);
  }
  if (int32_t code = layer.connect(socket->handle, socket->address, socket->port); code != 0) {
    record(socket, code);
    if (code != wsa::kWouldBlock) {
      drop(socket);
      return code;
    }
  }
  const int ready = layer.wait(socket->handle, WaitFor::kWritable, timeoutMillis(socket), error);
  if (ready == 0) {
    drop(socket);
    return record(socket, wsa::kConnectionAborted);
  }
  if (ready < 0) {
    drop(socket);
    return record(socket, error);
  }
  // Writable also means that the attempt has ended; whether it failed (a
  // refused connection, say) only the pending error tells.
  if (int32_t pending = layer.pendingError(socket->handle); pending != 0) {
    drop(socket);
    return record(socket, pending);
  }
  return 0;
}

int32_t closeConnection(TerminalSocket* socket) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  if (socket->handle == -1) return 0;
  int32_t result = socket->layer->close(socket->handle);
  if (result != 0) record(socket, result);
  socket->handle = -1;
  return result;
}

int32_t receiveData(TerminalSocket* socket, char* buffer, int32_t capacity, int32_t minimum) {
  if (!tagged(socket)) return -1;
  if (socket->handle == -1 || buffer == nullptr || capacity <= 0) {
    record(socket, wsa::kInvalidArgument);
    return -1;
  }
  if (capacity < minimum) minimum = capacity;
  SocketLayer& layer = *socket->layer;
  const int64_t deadline = layer.nowMillis() + timeoutMillis(socket);
  int32_t total = 0;
  for (bool first = true;; first = false) {
    int32_t error = 0;
    // The first wait has the whole time; the clock is asked again only for
    // a reply that comes in pieces.
    const int64_t left = first ? timeoutMillis(socket) : millisLeft(socket, deadline);
    const int ready = layer.waitUntil(socket->handle, WaitFor::kReadable, left, deadline, error);
    if (ready == 0) return 0;
    if (ready < 0) {
      record(socket, error);
      drop(socket);
      return -1;
    }
    const int64_t n = layer.receive(socket->handle, buffer + total,
                                    static_cast<std::size_t>(capacity - total), error);
    if (n < 0 && error != wsa::kWouldBlock) {
      record(socket, error);
      drop(socket);
      return -1;
    }
    // The peer has closed its side: no further byte can come, so the result
    // is the one the deadline would bring, given at once.
    if (n == 0) return total;
    if (n > 0) total += static_cast<int32_t>(n);
    if (total >= minimum) return total;
    if (layer.nowMillis() >= deadline) return total;
  }
}

int32_t sendData(TerminalSocket* socket, const char* data, int32_t length, bool wait) {
  if (!tagged(socket)) return -1;
  if (socket->handle == -1 || (data == nullptr && length > 0) || length < 0) {
    record(socket, wsa::kInvalidArgument);
    return -1;
  }
  SocketLayer& layer = *socket->layer;
  const int64_t deadline = layer.nowMillis() + timeoutMillis(socket);
  int32_t error = 0;
  int32_t sent = 0;
  for (bool first = true;; first = false) {
    int64_t n =
        layer.send(socket->handle, data + sent, static_cast<std::size_t>(length - sent), error);
    if (n < 0) {
      // A full send buffer is no failure when the caller waits for room.
      if (!(wait && error == wsa::kWouldBlock)) {
        record(socket, error);
        drop(socket);
        return -1;
      }
      n = 0;
    }
    sent += static_cast<int32_t>(n);
    if (!wait) return sent;
    // The rest of a line that the socket took only in part is sent once there
    // is room again: a line counts as sent only when all of it went.
    const int64_t left = first ? timeoutMillis(socket) : millisLeft(socket, deadline);
    const int ready = layer.waitUntil(socket->handle, WaitFor::kWritable, left, deadline, error);
    if (ready == 0) {
      record(socket, wsa::kConnectionAborted);
      drop(socket);
      return 0;
    }
    if (ready < 0) {
      record(socket, error);
      drop(socket);
      return -1;
    }
    if (sent >= length) return length;
  }
}

int32_t lastSocketError(const TerminalSocket* socket) {
  if (!tagged(socket)) return wsa::kInvalidArgument;
  return socket->lastError;
}

}  // namespace ravlon
