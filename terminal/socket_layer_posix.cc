// The socket layer on POSIX sockets: the terminal link's calls of the
// platform's socket functions; every failure leaves it as a Windows Sockets
// number (socket_errors.h), since those numbers reach the run log and the
// terminal table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/interrupt.h"
#include "terminal/socket_errors.h"
#include "terminal/socket_layer.h"

namespace ravlon {

namespace {

struct ErrnoCode {
  int posixError;
  int32_t code;
};

// POSIX error numbers by their Windows Sockets counterpart.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, wsa::kInterrupted},
    {EBADF, wsa::kBadHandle},
    {EACCES, wsa::kAccessDenied},
    {EFAULT, wsa::kBadAddress},
    {EINVAL, wsa::kInvalidArgument},
    {EMFILE, wsa::kTooManyOpen},
    {EWOULDBLOCK, wsa::kWouldBlock},
    {EAGAIN, wsa::kWouldBlock},
    {EINPROGRESS, wsa::kWouldBlock},
    {ENOTSOCK, wsa::kNotASocket},
    {EAFNOSUPPORT, wsa::kFamilyUnsupported},
    {EADDRINUSE, wsa::kAddressInUse},
    {EADDRNOTAVAIL, wsa::kAddressUnavailable},
    {ENETDOWN, wsa::kNetworkDown},
    {ENETUNREACH, wsa::kNetworkUnreachable},
    {ECONNABORTED, wsa::kConnectionAborted},
    {ECONNRESET, wsa::kConnectionReset},
    {EPIPE, wsa::kConnectionReset},
    {ENOBUFS, wsa::kNoBuffers},
    {ENOMEM, wsa::kNoBuffers},
    {EISCONN, wsa::kConnected},
    {ENOTCONN, wsa::kNotConnected},
    {ETIMEDOUT, wsa::kTimedOut},
    {ECONNREFUSED, wsa::kConnectionRefused},
    {EHOSTDOWN, wsa::kHostDown},
    {EHOSTUNREACH, wsa::kHostUnreachable},
};

}  // namespace

int32_t windowsSocketsCode(int posixError) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.posixError == posixError) return entry.code;
  }
  // Outside the Windows Sockets range, so that no unlisted error can be
  // mistaken for a listed one, and the POSIX number stays readable.
  return kUnmappedErrorBase + posixError;
}

int32_t resolverCode(int gaiError, int posixError) {
  switch (gaiError) {
    case EAI_NONAME:
      return wsa::kHostNotFound;
    case EAI_AGAIN:
      return wsa::kTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return wsa::kNoAddress;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return wsa::kNoAddress;
#endif
    case EAI_MEMORY:
      return wsa::kNoBuffers;
    case EAI_SYSTEM:
      return windowsSocketsCode(posixError);
    default:
      return wsa::kNoRecovery;
  }
}

namespace {

class PosixSocketLayer : public SocketLayer {
 public:
  int32_t startup() override { return 0; }

  int openStream(int32_t& error) override {
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) error = windowsSocketsCode(errno);
    return handle;
  }

  int32_t setNonBlocking(int handle) override {
    int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) {
      return windowsSocketsCode(errno);
    }
    return 0;
  }

  int32_t connect(int handle, uint32_t address, uint16_t port) override {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    // An interrupted non-blocking connect goes on in the background, like
    // one that is under way.
    if (errno == EINTR) return wsa::kWouldBlock;
    return windowsSocketsCode(errno);
  }

  int wait(int handle, WaitFor what, int64_t timeoutMillis, int32_t& error) override {
    return waitUntil(handle, what, timeoutMillis,
                     nowMillis() + (timeoutMillis > 0 ? timeoutMillis : 0), error);
  }

  int waitUntil(int handle, WaitFor what, int64_t firstMillis, int64_t deadline,
                int32_t& error) override {
    // The second entry is the signals' wake-up descriptor: a signal ends the
    // wait at once, also one that came between a check and this poll.
    pollfd entries[2]{};
    entries[0].fd = handle;
    entries[0].events = what == WaitFor::kReadable ? POLLIN : POLLOUT;
    entries[1].fd = interruptWakeFd();
    entries[1].events = POLLIN;
    const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
    // The first poll takes the whole time; only a poll cut short asks the
    // clock what is left.
    int64_t left = firstMillis > 0 ? firstMillis : 0;
    for (bool first = true;; first = false) {
      if (!first) {
        left = deadline - nowMillis();
        if (left < 0) left = 0;
      }
      entries[0].revents = 0;
      entries[1].revents = 0;
      int ready = ::poll(entries, count, left > INT_MAX ? INT_MAX : static_cast<int>(left));
      if (ready > 0 && entries[1].revents != 0) {
        error = windowsSocketsCode(EINTR);
        return -1;
      }
      if (ready > 0) {
        if (entries[0].revents & POLLNVAL) {
          error = windowsSocketsCode(EBADF);
          return -1;
        }
        // An error or a hang-up makes the handle ready too: the following
        // call reports what happened.
        return ready;
      }
      if (ready < 0 && errno != EINTR) {
        error = windowsSocketsCode(errno);
        return -1;
      }
      if (ready == 0 && left == 0) return 0;
      // A poll cut short at or after the deadline ends the wait as well:
      // the next one could be cut short again.
      if (nowMillis() >= deadline) return 0;
    }
  }

  int32_t pendingError(int handle) override {
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) {
      return windowsSocketsCode(errno);
    }
    return pending == 0 ? 0 : windowsSocketsCode(pending);
  }

  int64_t receive(int handle, char* buffer, std::size_t capacity, int32_t& error) override {
    for (;;) {
      ssize_t n = ::recv(handle, buffer, capacity, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      error = windowsSocketsCode(errno);
      return -1;
    }
  }

  int64_t send(int handle, const char* data, std::size_t length, int32_t& error) override {
    for (;;) {
      ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      error = windowsSocketsCode(errno);
      return -1;
    }
  }

  int32_t close(int handle) override {
    // The descriptor is released even when close reports an error.
    if (::close(handle) != 0 && errno != EINTR) return windowsSocketsCode(errno);
    return 0;
  }

  int32_t resolve(const std::string& name, uint32_t& address) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) return resolverCode(result, errno);
    int32_t code = wsa::kNoAddress;
    for (addrinfo* item = found; item != nullptr; item = item->ai_next) {
      if (item->ai_family == AF_INET && item->ai_addr != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr;
        code = 0;
        break;
      }
    }
    ::freeaddrinfo(found);
    return code;
  }

  uint32_t parseDotted(const std::string& text) override { return ::inet_addr(text.c_str()); }

  int64_t nowMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

SocketLayer& posixSocketLayer() {
  static PosixSocketLayer layer;
  return layer;
}

SocketLayer& systemSocketLayer() {
  return posixSocketLayer();
}

}  // namespace ravlon
