// The terminal socket on Windows Sockets (Windows build): the connect's
// codes, replies, time-outs and a reset, against a listener of the test on
// its own loopback address.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "terminal/socket_layer.h"
#include "terminal/terminal_socket.h"

namespace ravlon {
namespace {

// Returns true when the test runs under wine rather than on Windows.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A blocking TCP listener on `address` at an ephemeral port.
class Listener {
 public:
  explicit Listener(const char* address) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::inet_addr(address);
    int length = sizeof local;
    ok_ = socket_ != INVALID_SOCKET &&
          ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          ::listen(socket_, 4) == 0 &&
          ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    port_ = ntohs(local.sin_port);
  }
  ~Listener() {
    if (client_ != INVALID_SOCKET) ::closesocket(client_);
    close();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // Stops listening: a connect to the port is then refused.
  void close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  // Returns true once a client has been accepted.
  bool accept() {
    client_ = ::accept(socket_, nullptr, nullptr);
    return client_ != INVALID_SOCKET;
  }
  bool send(const std::string& bytes) {
    return ::send(client_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  // Returns what arrived within half a second, at most 256 bytes.
  std::string receive() {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(client_, &set);
    timeval bound{0, 500000};
    if (::select(0, &set, nullptr, nullptr, &bound) != 1) return {};
    char buffer[256];
    const int n = ::recv(client_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // Closes the accepted connection with a reset instead of an orderly end.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
    ::closesocket(client_);
    client_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  bool ok_ = false;
};

class WinsockSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t error = 0;
    socket_ = createSocket(error, winsockSocketLayer());
    ASSERT_NE(socket_, nullptr) << error;
  }
  void TearDown() override { freeSocket(socket_); }

  // Returns the result of opening a connection to `address` and `port`.
  int32_t open(const char* address, uint16_t port, int32_t seconds) {
    EXPECT_EQ(setDottedAddress(socket_, address), 0);
    setPort(socket_, port);
    setTimeout(socket_, seconds);
    return openConnection(socket_);
  }

  TerminalSocket* socket_ = nullptr;
};

TEST_F(WinsockSocketTest, RefusedConnectIsReportedAt10061NotAfterTheTimeOut) {
  Listener listener("127.0.140.1");
  ASSERT_TRUE(listener.ok());
  const uint16_t port = listener.port();
  listener.close();
  // A wait on the write set alone would run out and report 10053.
  EXPECT_EQ(open("127.0.140.1", port, 20), 10061);
  EXPECT_EQ(lastSocketError(socket_), 10061);
  EXPECT_EQ(socket_->handle, -1);
}

TEST_F(WinsockSocketTest, ConnectUnderWayIsRecordedAs10035AndRepliesArrive) {
  Listener listener("127.0.140.2");
  ASSERT_TRUE(listener.ok());
  ASSERT_EQ(open("127.0.140.2", listener.port(), 5), 0);
  EXPECT_EQ(lastSocketError(socket_), 10035);
  ASSERT_TRUE(listener.accept());

  ASSERT_TRUE(listener.send("200 OK\r\n"));
  char buffer[2000];
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), 8);
  EXPECT_EQ(std::string(buffer, 8), "200 OK\r\n");

  EXPECT_EQ(sendData(socket_, "USER Supervisor\r\n", 17, true), 17);
  EXPECT_EQ(listener.receive(), "USER Supervisor\r\n");

  // Silence: the time-out gives 0 and leaves the connection and code alone.
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), 0);
  EXPECT_NE(socket_->handle, -1);
  EXPECT_EQ(lastSocketError(socket_), 10035);
}

TEST_F(WinsockSocketTest, ReplyInTwoPiecesIsJoined) {
  Listener listener("127.0.140.3");
  ASSERT_TRUE(listener.ok());
  ASSERT_EQ(open("127.0.140.3", listener.port(), 5), 0);
  ASSERT_TRUE(listener.accept());
  ASSERT_TRUE(listener.send("2"));
  ::Sleep(100);
  ASSERT_TRUE(listener.send("00 OK\r\n"));
  char buffer[2000];
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), 8);
}

TEST_F(WinsockSocketTest, ResetByTheTerminalFailsTheReceiveWith10054) {
  if (underWine()) GTEST_SKIP() << "wine: recv after a reset returns 0 instead of 10054";
  Listener listener("127.0.140.4");
  ASSERT_TRUE(listener.ok());
  ASSERT_EQ(open("127.0.140.4", listener.port(), 5), 0);
  ASSERT_TRUE(listener.accept());
  listener.reset();
  char buffer[64];
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), -1);
  EXPECT_EQ(lastSocketError(socket_), 10054);
  EXPECT_EQ(socket_->handle, -1);
}

TEST_F(WinsockSocketTest, LoopbackNamesResolveAndDottedTextsFollowInetAddr) {
  EXPECT_EQ(resolveHostName(socket_, "localhost"), 0);
  EXPECT_EQ(socket_->address, ::inet_addr("127.0.0.1"));
  EXPECT_EQ(setDottedAddress(socket_, "10.1.2.3"), 0);
  EXPECT_EQ(setDottedAddress(socket_, "T1"), 10022);
  EXPECT_EQ(setDottedAddress(socket_, "255.255.255.255"), 10022);
}

}  // namespace
}  // namespace ravlon
