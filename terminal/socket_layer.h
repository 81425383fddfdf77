// The terminal link's socket calls behind one narrow seam (the PostgreSQL
// driver makes its own). Every failure comes back as a Windows Sockets
// number (socket_errors.h), which the run records in its log and in the
// terminal table. One implementation is on POSIX sockets, the other (the
// Windows build's) on Windows Sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravlon {

enum class WaitFor { kReadable, kWritable };

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;

  // Returns 0 when the socket layer is ready for use, else the code.
  virtual int32_t startup() = 0;
  // Returns a new IPv4 stream socket, or -1 with the code in `error`.
  virtual int openStream(int32_t& error) = 0;
  // Returns 0 when the handle is switched to non-blocking mode, else the code.
  virtual int32_t setNonBlocking(int handle) = 0;
  // Returns 0 when connected at once, wsa::kWouldBlock while the attempt goes on, else
  // the code. `address` is in network byte order, `port` in host byte order.
  virtual int32_t connect(int handle, uint32_t address, uint16_t port) = 0;
  // Returns above 0 when the handle is ready, 0 when `timeoutMillis` ran
  // out, -1 with the code in `error` on a failure, -1 with wsa::kInterrupted once a
  // signal of interrupt.h has come (interruptWakeFd). Never spins.
  virtual int wait(int handle, WaitFor what, int64_t timeoutMillis, int32_t& error) = 0;
  // Returns as wait() does, for a caller that has read the clock for its own
  // deadline: the first poll is bounded by `firstMillis`, one that a signal
  // cut short goes on until `deadline` (nowMillis's clock), so the layer
  // need not read the clock itself.
  virtual int waitUntil(int handle, WaitFor what, int64_t firstMillis, int64_t /*deadline*/,
                        int32_t& error) {
    return wait(handle, what, firstMillis, error);
  }
  // Returns the socket's pending error (as after a connect) as a code, 0 for none.
  virtual int32_t pendingError(int handle) = 0;
  // Returns the bytes received, 0 when the peer has closed its side, or -1
  // with the code in `error`.
  virtual int64_t receive(int handle, char* buffer, std::size_t capacity, int32_t& error) = 0;
  // Returns the bytes the layer took, or -1 with the code in `error`. Never
  // raises a signal when the peer is gone.
  virtual int64_t send(int handle, const char* data, std::size_t length, int32_t& error) = 0;
  // Returns 0 when the handle was closed, else the code.
  virtual int32_t close(int handle) = 0;
  // Returns 0 with the name's first IPv4 address (network byte order) in
  // `address`, else the resolver's code (wsa::kHostNotFound to wsa::kNoAddress).
  virtual int32_t resolve(const std::string& name, uint32_t& address) = 0;
  // Returns the dotted text as an address in network byte order with the
  // rules of inet_addr; all bits set when the text is no address.
  virtual uint32_t parseDotted(const std::string& text) = 0;
  // Returns a monotonic time in milliseconds.
  virtual int64_t nowMillis() = 0;
};

#ifdef _WIN32
// Returns the Windows Sockets implementation.
SocketLayer& winsockSocketLayer();
#else
// Returns the POSIX implementation.
SocketLayer& posixSocketLayer();
#endif
// Returns the implementation of the platform the tool was built for.
SocketLayer& systemSocketLayer();

}  // namespace ravlon
