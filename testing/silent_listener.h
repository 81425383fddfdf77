// Loopback TCP sockets for the tests of bounded waits: a listener that never
// accepts, as a stopped server, and a request to it whose answer never
// comes. Header only, for the tests of the drivers' watches on every
// platform.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>

namespace ravlon {

#ifdef _WIN32
using TestSocket = SOCKET;
using TestSocketLength = int;
inline constexpr TestSocket kNoTestSocket = INVALID_SOCKET;
inline constexpr int kTestSendFlags = 0;
#else
using TestSocket = int;
using TestSocketLength = socklen_t;
inline constexpr TestSocket kNoTestSocket = -1;
// A shut socket fails a send, never raises SIGPIPE.
inline constexpr int kTestSendFlags = MSG_NOSIGNAL;
#endif

// Closes the socket `s`.
inline void closeTestSocket(TestSocket s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

// A loopback listener on a port of the kernel's choosing that never accepts
// on its own: a connect to it succeeds (the kernel queues it) and the peer
// then never answers.
class SilentListener {
 public:
  explicit SilentListener(int backlog = 4) {
#ifdef _WIN32
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    TestSocketLength length = sizeof address_;
    if (listener_ == kNoTestSocket ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        ::listen(listener_, backlog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0)
      address_.sin_port = 0;
  }
  ~SilentListener() {
    if (listener_ != kNoTestSocket) closeTestSocket(listener_);
#ifdef _WIN32
    if (started_) ::WSACleanup();
#endif
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // Returns true when the listener is listening.
  bool ok() const {
    return address_.sin_port != 0;
  }
  // Returns the listening socket.
  TestSocket socket() const {
    return listener_;
  }
  // Returns the address it listens at.
  const sockaddr_in& address() const {
    return address_;
  }

  // Connects a socket of its own, sends a request and waits for the answer
  // (at most `seconds`, so that a failed bound still ends); returns true
  // when the wait ended before its own time-out.
  bool requestAndWait(int seconds) const {
    const TestSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoTestSocket) return false;
#ifdef _WIN32
    const DWORD timeout = static_cast<DWORD>(seconds) * 1000;
#else
    const timeval timeout{seconds, 0};
#endif
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    const auto start = std::chrono::steady_clock::now();
    char byte = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0)
      ::send(s, "cancel", 6, kTestSendFlags);
    ::recv(s, &byte, 1, 0);
    closeTestSocket(s);
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds);
  }

 private:
#ifdef _WIN32
  bool started_ = false;
#endif
  TestSocket listener_ = kNoTestSocket;
  sockaddr_in address_{};
};

}  // namespace ravlon
