// A call on a thread of its own whose waits its caller bounds: a wait on a
// socket of the call's own ends at the bound, as a cancel request's wait
// for a server that never takes it.
#include "db/driver/bounded_call.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>

namespace ravlon {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
  ::closesocket(s);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) {
  ::close(s);
}
#endif

// A loopback listener that never accepts: a connect to it succeeds (the
// kernel queues it) and the peer then never answers, as a stopped server.
class SilentListener {
 public:
  SilentListener() {
#ifdef _WIN32
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    if (listener_ == kNoSocket ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0)
      address_.sin_port = 0;
  }
  ~SilentListener() {
    if (listener_ != kNoSocket) closeSocket(listener_);
#ifdef _WIN32
    if (started_) ::WSACleanup();
#endif
  }
  bool ok() const {
    return address_.sin_port != 0;
  }

  // Connects a socket of its own, sends a request and waits for the answer
  // (at most `seconds`, so that a failed bound still ends); returns true
  // when the wait ended before its own time-out.
  bool requestAndWait(int seconds) const {
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return false;
#ifdef _WIN32
    const DWORD timeout = static_cast<DWORD>(seconds) * 1000;
#else
    const timeval timeout{seconds, 0};
#endif
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    const auto start = BoundedCall::Clock::now();
    char byte = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0)
      ::send(s, "cancel", 6, 0);
    ::recv(s, &byte, 1, 0);
    closeSocket(s);
    return BoundedCall::Clock::now() - start < std::chrono::seconds(seconds);
  }

 private:
#ifdef _WIN32
  bool started_ = false;
#endif
  Socket listener_ = kNoSocket;
  sockaddr_in address_{};
};

TEST(BoundedCallTest, CallThatEndsInTimeIsWaitedFor) {
  std::atomic<bool> ran{false};
  BoundedCall call([&] { ran = true; });
  EXPECT_TRUE(call.finish(BoundedCall::Clock::now() + std::chrono::seconds(20)));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(call.ended());
}

TEST(BoundedCallTest, WaitOnItsOwnSocketEndsAtTheBound) {
  SilentListener server;
  ASSERT_TRUE(server.ok());
  std::atomic<bool> cutShort{false};
  BoundedCall call([&] { cutShort = server.requestAndWait(20); });
  const auto start = BoundedCall::Clock::now();
  EXPECT_TRUE(call.finish(start + std::chrono::milliseconds(300)));
  const auto took = BoundedCall::Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  // Far below the call's own 20 s, far above a loaded machine's delay.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(cutShort);
}

TEST(BoundedCallTest, AbandonedCallEndsOnItsOwn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    BoundedCall call([ended, release] {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      *ended = true;
    });
    EXPECT_FALSE(call.finish(BoundedCall::Clock::now() + std::chrono::milliseconds(50)));
    call.abandon();
  }
  // The object went without waiting; the call still runs, and ends.
  EXPECT_FALSE(*ended);
  *release = true;
  for (int i = 0; i < 400 && !*ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*ended);
}

}  // namespace
}  // namespace ravlon
