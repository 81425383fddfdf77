// The socket layer on Windows Sockets, for the Windows build. Winsock reports
// its own numbers, which are the codes the run records; the ones this file
// sets itself come from the project's table (socket_errors.h), which the
// checks below hold to the system's headers.
//
// Handles cross the seam as int: Windows keeps the significant bits of a
// kernel handle in its low 32 bits (so that 32- and 64-bit processes can
// share them), and a socket is such a handle.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "base/interrupt.h"
#include "terminal/socket_errors.h"
#include "terminal/socket_layer.h"

namespace ravlon {

static_assert(wsa::kInterrupted == WSAEINTR);
static_assert(wsa::kWouldBlock == WSAEWOULDBLOCK);
static_assert(wsa::kNoBuffers == WSAENOBUFS);
static_assert(wsa::kHostNotFound == WSAHOST_NOT_FOUND);
static_assert(wsa::kTryAgain == WSATRY_AGAIN);
static_assert(wsa::kNoRecovery == WSANO_RECOVERY);
static_assert(wsa::kNoAddress == WSANO_DATA);

namespace {

// Returns `handle` as the system's socket type.
SOCKET toSocket(int handle) {
  return static_cast<SOCKET>(static_cast<unsigned int>(handle));
}

// Returns the number of a getaddrinfo failure as a Windows Sockets resolver
// code (wsa::kHostNotFound to wsa::kNoAddress); Winsock's getaddrinfo
// already reports most of them that way.
int32_t winsockResolverCode(int result) {
  switch (result) {
    case wsa::kHostNotFound:
    case wsa::kTryAgain:
    case wsa::kNoRecovery:
    case wsa::kNoAddress:
      return result;
    case EAI_MEMORY:
    case wsa::kNoBuffers:
      return wsa::kNoBuffers;
    default:
      return wsa::kNoRecovery;
  }
}

class WinsockSocketLayer : public SocketLayer {
 public:
  int32_t startup() override {
    WSADATA data{};
    // Returns the failure's code itself; WSAGetLastError is not set yet.
    return ::WSAStartup(MAKEWORD(1, 1), &data);
  }

  int openStream(int32_t& error) override {
    SOCKET handle = ::socket(AF_INET, SOCK_STREAM, 0);
    if (handle == INVALID_SOCKET) {
      error = ::WSAGetLastError();
      return -1;
    }
    // Not inherited by processes the run might start.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(handle);
  }

  int32_t setNonBlocking(int handle) override {
    u_long on = 1;
    if (::ioctlsocket(toSocket(handle), FIONBIO, &on) != 0) return ::WSAGetLastError();
    return 0;
  }

  int32_t connect(int handle, uint32_t address, uint16_t port) override {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = ::htons(port);
    peer.sin_addr.s_addr = address;
    if (::connect(toSocket(handle), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
      return 0;
    }
    return ::WSAGetLastError();  // wsa::kWouldBlock while the attempt goes on
  }

  int wait(int handle, WaitFor what, int64_t timeoutMillis, int32_t& error) override {
    const int64_t deadline = nowMillis() + (timeoutMillis > 0 ? timeoutMillis : 0);
    const SOCKET socket = toSocket(handle);
    // The signals' wake-up socket: a console event ends the wait at once,
    // also one that came before this wait began (it stays readable).
    const int wake = interruptWakeFd();
    for (;;) {
      int64_t left = deadline - nowMillis();
      if (left < 0) left = 0;
      fd_set readable;
      fd_set writable;
      fd_set failed;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      if (what == WaitFor::kReadable) {
        FD_SET(socket, &readable);
      } else {
        // A refused or failed connect shows only in the except set: watching
        // the write set alone would wait out the whole time-out.
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
      }
      if (wake >= 0) FD_SET(toSocket(wake), &readable);
      timeval bound{};
      bound.tv_sec = static_cast<long>(left / 1000);
      bound.tv_usec = static_cast<long>((left % 1000) * 1000);
      // The first argument is ignored by Windows Sockets.
      const int ready = ::select(0, &readable, &writable, &failed, &bound);
      if (ready < 0) {
        error = ::WSAGetLastError();
        return -1;
      }
      if (wake >= 0 && FD_ISSET(toSocket(wake), &readable)) {
        error = wsa::kInterrupted;
        return -1;
      }
      if (FD_ISSET(socket, &readable) || FD_ISSET(socket, &writable) || FD_ISSET(socket, &failed)) {
        // The following call (or the pending error) tells what happened.
        return 1;
      }
      if (left == 0 || nowMillis() >= deadline) return 0;
    }
  }

  int32_t pendingError(int handle) override {
    int pending = 0;
    int length = sizeof pending;
    if (::getsockopt(toSocket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending),
                     &length) != 0) {
      return ::WSAGetLastError();
    }
    return pending;
  }

  int64_t receive(int handle, char* buffer, std::size_t capacity, int32_t& error) override {
    const int bounded = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int n = ::recv(toSocket(handle), buffer, bounded, 0);
    if (n == SOCKET_ERROR) {
      error = ::WSAGetLastError();
      return -1;
    }
    return n;
  }

  int64_t send(int handle, const char* data, std::size_t length, int32_t& error) override {
    // Windows raises no signal for a peer that is gone.
    const int bounded = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    const int n = ::send(toSocket(handle), data, bounded, 0);
    if (n == SOCKET_ERROR) {
      error = ::WSAGetLastError();
      return -1;
    }
    return n;
  }

  int32_t close(int handle) override {
    if (::closesocket(toSocket(handle)) != 0) return ::WSAGetLastError();
    return 0;
  }

  int32_t resolve(const std::string& name, uint32_t& address) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) return winsockResolverCode(result);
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

  int64_t nowMillis() override { return static_cast<int64_t>(::GetTickCount64()); }
};

}  // namespace

SocketLayer& winsockSocketLayer() {
  static WinsockSocketLayer layer;
  return layer;
}

SocketLayer& systemSocketLayer() {
  return winsockSocketLayer();
}

}  // namespace ravlon
