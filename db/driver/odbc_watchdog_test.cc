// The watch over the ODBC driver's blocking calls, on a socket of its own:
// the sockets opened since a point are found, and a call still waiting at
// its deadline has them shut, which ends its wait (as a silent server's
// would end inside a driver).
#include "db/driver/odbc_watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "testing/silent_listener.h"

namespace ravlon {
namespace {

// A connected pair of loopback TCP sockets and their listener, which
// accepts only the pair's client.
class SocketPair {
 public:
  SocketPair() : listener_(1) {
    if (!listener_.ok()) return;
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client_ == kNoTestSocket ||
        ::connect(client_, reinterpret_cast<const sockaddr*>(&listener_.address()),
                  sizeof(sockaddr_in)) != 0)
      return;
    server_ = ::accept(listener_.socket(), nullptr, nullptr);
  }
  ~SocketPair() {
    for (TestSocket s : {server_, client_}) {
      if (s != kNoTestSocket) closeTestSocket(s);
    }
  }

  bool ok() const { return server_ != kNoTestSocket; }
  // Bounds each receive on the client to `seconds`.
  void setReceiveTimeout(int seconds) {
#ifdef _WIN32
    const DWORD value = static_cast<DWORD>(seconds) * 1000;
#else
    const timeval value{seconds, 0};
#endif
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                 sizeof value);
  }
  TestSocket client() const {
    return client_;
  }
  // Connects a socket of its own to the listener, which never accepts it
  // (as a stopped server), sends a request and waits for the answer, at
  // most `seconds`; returns true when the wait ended before that.
  bool requestAndWait(int seconds) const {
    return listener_.requestAndWait(seconds);
  }
  // Returns the handles of the three sockets, in ascending order.
  std::vector<int> all() const {
    std::vector<int> sockets = {static_cast<int>(listener_.socket()), static_cast<int>(client_),
                                static_cast<int>(server_)};
    std::sort(sockets.begin(), sockets.end());
    return sockets;
  }

 private:
  SilentListener listener_;
  TestSocket client_ = kNoTestSocket;
  TestSocket server_ = kNoTestSocket;
};

TEST(OdbcWatchdogTest, SocketsOpenedSinceAPointAreFound) {
  const std::vector<int> before = openSockets();
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  std::vector<int> opened;
  for (int s : openSockets()) {
    if (!std::binary_search(before.begin(), before.end(), s)) opened.push_back(s);
  }
  EXPECT_EQ(opened, pair.all());
}

// The statement is cancelled before the session's sockets are shut, so
// that the server does not run it on after the session is given up.
TEST(OdbcWatchdogTest, CallWaitingAtItsDeadlineIsCancelledThenHasTheSocketsShut) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  OdbcWatchdog watchdog(std::chrono::seconds(1));
  watchdog.setSockets(pair.all());
  std::atomic<bool> cancelled{false};
  std::atomic<bool> openAtCancel{false};
  watchdog.arm(
      [&] {
        cancelled = true;
        openAtCancel = ::send(pair.client(), "x", 1, kTestSendFlags) == 1;
      },
      OdbcWatchdog::Clock::now() + std::chrono::milliseconds(200));
  // The peer never sends: only the shut socket ends this receive (or, if
  // the watch fails, the receive time-out, after which the socket still
  // sends).
  pair.setReceiveTimeout(30);
  char byte = 0;
  const auto received = ::recv(pair.client(), &byte, 1, 0);
  EXPECT_LE(received, 0);
  EXPECT_EQ(watchdog.disarm(), OdbcWatchdog::Outcome::kTimedOut);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(openAtCancel);
  EXPECT_LT(::send(pair.client(), "x", 1, kTestSendFlags), 1);
}

// A cancel whose server never takes it (the driver's cancel connects and
// then waits for the server to close) ends at its own bound, and the
// session's sockets are shut after it.
TEST(OdbcWatchdogTest, CancelThatTheServerNeverTakesEndsAtItsBound) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  OdbcWatchdog watchdog(std::chrono::milliseconds(300));
  watchdog.setSockets(pair.all());
  std::atomic<bool> cutShort{false};
  const auto start = OdbcWatchdog::Clock::now();
  watchdog.arm([&] { cutShort = pair.requestAndWait(20); }, start + std::chrono::milliseconds(200));
  pair.setReceiveTimeout(30);
  char byte = 0;
  EXPECT_LE(::recv(pair.client(), &byte, 1, 0), 0);
  EXPECT_EQ(watchdog.disarm(), OdbcWatchdog::Outcome::kTimedOut);
  const auto took = OdbcWatchdog::Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(450));
  // Far below the cancel's own 20 s, far above a loaded machine's delay.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(cutShort);
}

// A cancel that waits on the session itself (a driver's cancel may wait on
// what the call holds) is not ended by shutting its own sockets: it ends
// when the session's sockets are shut, and disarm() waits for it.
TEST(OdbcWatchdogTest, CancelWaitingOnTheSessionEndsWithIt) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  pair.setReceiveTimeout(20);
  OdbcWatchdog watchdog(std::chrono::milliseconds(100));
  watchdog.setSockets(pair.all());
  std::atomic<bool> ended{false};
  const auto start = OdbcWatchdog::Clock::now();
  watchdog.arm(
      [&] {
        char byte = 0;
        ::recv(pair.client(), &byte, 1, 0);
        ended = true;
      },
      start + std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(watchdog.disarm(), OdbcWatchdog::Outcome::kTimedOut);
  EXPECT_TRUE(ended);
  // Far below the receive's own 20 s.
  EXPECT_LT(OdbcWatchdog::Clock::now() - start, std::chrono::seconds(10));
}

TEST(OdbcWatchdogTest, CallAnsweredInTimeIsLeftAlone) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok());
  OdbcWatchdog watchdog(std::chrono::seconds(1));
  watchdog.setSockets(pair.all());
  std::atomic<bool> cancelled{false};
  for (int call = 0; call < 3; ++call) {
    watchdog.arm([&] { cancelled = true; }, OdbcWatchdog::Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(watchdog.disarm(), OdbcWatchdog::Outcome::kAnswered);
  }
  EXPECT_FALSE(cancelled);
  // The sockets still carry data.
  EXPECT_EQ(::send(pair.client(), "x", 1, kTestSendFlags), 1);
}

// The connect's watch: its sockets are opened while it runs, so the watch
// shuts what was opened since the call began, also a socket opened after
// the watch last looked.
TEST(OdbcWatchdogTest, RepeatedCancelShutsASocketOpenedAfterTheArm) {
  const std::vector<int> before = openSockets();
  OdbcWatchdog watchdog(std::chrono::seconds(1));
  watchdog.setSockets({});
  const auto shutOpened = [before] {
    std::vector<int> opened;
    for (int fd : openSockets()) {
      if (!std::binary_search(before.begin(), before.end(), fd)) opened.push_back(fd);
    }
    shutSockets(opened);
  };
  watchdog.arm(shutOpened, OdbcWatchdog::Clock::now() + std::chrono::milliseconds(300),
               /*repeat=*/true);
  SocketPair pair;  // opened after the arm, as a driver opens its socket
  ASSERT_TRUE(pair.ok());
  pair.setReceiveTimeout(30);
  char byte = 0;
  const auto start = OdbcWatchdog::Clock::now();
  EXPECT_LE(::recv(pair.client(), &byte, 1, 0), 0);
  EXPECT_LT(OdbcWatchdog::Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(watchdog.disarm(), OdbcWatchdog::Outcome::kTimedOut);
}

}  // namespace
}  // namespace ravlon
