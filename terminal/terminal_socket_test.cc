#include "terminal/terminal_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "terminal/test_doubles.h"
#include "testing/loopback_peer.h"

namespace ravlon {
namespace {

using testing::LoopbackPeer;
using testing::peerClose;
using testing::peerPause;
using testing::peerReadLine;
using testing::peerSend;

// The real layer, with a count of the calls that could spin.
class CountingLayer : public testing::ForwardingSocketLayer {
 public:
  CountingLayer() : ForwardingSocketLayer(posixSocketLayer()) {}
  int wait(int handle, WaitFor what, int64_t millis, int32_t& error) override {
    ++waits;
    return ForwardingSocketLayer::wait(handle, what, millis, error);
  }
  int64_t receive(int handle, char* buffer, std::size_t capacity, int32_t& error) override {
    ++receives;
    return ForwardingSocketLayer::receive(handle, buffer, capacity, error);
  }
  int32_t resolve(const std::string& name, uint32_t& address) override {
    ++resolves;
    return ForwardingSocketLayer::resolve(name, address);
  }
  uint32_t parseDotted(const std::string& text) override {
    ++parses;
    return ForwardingSocketLayer::parseDotted(text);
  }

  // Running totals over the whole life of the fixture. Opening a connection waits once itself, so
  // a test takes a value beforehand or sets the counters to 0 right before the call it measures.
  int waits = 0;
  int receives = 0;
  int resolves = 0;
  int parses = 0;
};

// A socket object that is released at the end of the test.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t error = 0;
    socket_ = createSocket(error, layer_);
    ASSERT_NE(socket_, nullptr);
  }
  // The release is refused when the tag does not match, so a test that damages the tag has to
  // repair it before it ends.
  void TearDown() override { freeSocket(socket_); }

  // Connects to a peer on `address` with a time-out of `seconds`.
  void connectTo(const std::string& address, uint16_t port, int32_t seconds = 1) {
    // A failing ASSERT here leaves only this helper; the calling test goes on with its next
    // statement.
    ASSERT_EQ(setDottedAddress(socket_, address), 0);
    setPort(socket_, port);
    setTimeout(socket_, seconds);
    ASSERT_EQ(openConnection(socket_), 0);
  }

  CountingLayer layer_;
  TerminalSocket* socket_ = nullptr;
};

// Gives network byte order, the same order in which `TerminalSocket::address` is kept, so the two
// compare without conversion.
uint32_t addressOf(const char* dotted) {
  return ::inet_addr(dotted);
}

TEST_F(SocketTest, DottedAddresses) {
  struct Case {
    std::string text;
    int32_t result;
  };
  const Case cases[] = {
      {"10.1.2.3", 0},      {"T1", 10022},        {"0.0.0.0", 10022},    {"255.255.255.255", 10022},
      {"10.1.2.3.", 10022}, {"256.1.2.3", 10022}, {"127.000.000.001", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(setDottedAddress(socket_, c.text), c.result) << c.text;
  }
  EXPECT_EQ(setDottedAddress(socket_, "10.1.2.3"), 0);
  EXPECT_EQ(socket_->address, addressOf("10.1.2.3"));
  EXPECT_EQ(socket_->dottedAddress, "10.1.2.3");
  EXPECT_EQ(lastSocketError(socket_), 10022);  // from the refusals before; never reset
}

TEST_F(SocketTest, RefusedDottedTextKeepsItsConversionButNotItsText) {
  ASSERT_EQ(setDottedAddress(socket_, "10.1.2.3"), 0);
  // The conversion is stored before it is checked, whereas the text is stored only after the
  // check. The refused call therefore replaces the address and leaves the earlier text standing.
  EXPECT_EQ(setDottedAddress(socket_, "T1"), 10022);
  EXPECT_EQ(socket_->address, 0xFFFFFFFFu);
  EXPECT_EQ(socket_->dottedAddress, "10.1.2.3");
}

TEST_F(SocketTest, OverlongDottedTextIsRefusedWithoutConversion) {
  const int before = layer_.parses;
  // 16 characters, one more than kDottedAddressChars, so the length check returns before
  // parseDotted is called and the address stays 0.
  EXPECT_EQ(setDottedAddress(socket_, "010.001.002.0031"), 10022);
  EXPECT_EQ(layer_.parses, before);
  EXPECT_EQ(socket_->address, 0u);
  // The explicit length of 9 keeps the zero byte after the 8 visible characters; without it the
  // string would be a plain valid address.
  EXPECT_EQ(setDottedAddress(socket_, std::string("10.1.2.3\0", 9)), 10022);
}

TEST_F(SocketTest, HostNames) {
  EXPECT_EQ(resolveHostName(socket_, "localhost"), 0);
  EXPECT_EQ(socket_->address, addressOf("127.0.0.1"));
  EXPECT_EQ(socket_->hostName, "localhost");

  const int before = layer_.resolves;
  EXPECT_EQ(resolveHostName(socket_, std::string(256, 'a')), 10022);
  EXPECT_EQ(layer_.resolves, before);
  // 255 characters pass the length check and must reach the resolver. The result is ignored
  // because only the extra call counts here.
  resolveHostName(socket_, std::string(255, 'a'));
  EXPECT_EQ(layer_.resolves, before + 1);
  EXPECT_EQ(socket_->address, addressOf("127.0.0.1"));  // unchanged by a failed look-up
}

TEST_F(SocketTest, UnknownHostGivesTheResolversCode) {
  // A name with an empty label is no name any resolver can look up, and no
  // query for it leaves the machine.
  const int32_t code = resolveHostName(socket_, "no..such..terminal");
  EXPECT_EQ(code, 11001);
  EXPECT_EQ(lastSocketError(socket_), code);
}

TEST_F(SocketTest, OpenWithoutAddressGives10049) {
  // The stream is opened before the missing address is noticed, so the handle of -1 below shows
  // that it was closed again.
  EXPECT_EQ(openConnection(socket_), 10049);
  EXPECT_EQ(socket_->handle, -1);
  EXPECT_EQ(lastSocketError(socket_), 10049);
}

TEST_F(SocketTest, RefusedConnectionGives10061) {
  // A port that was just free on this address: nothing listens there.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets bind choose a free one; getsockname then reads back which it was.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = addressOf("127.0.41.1");
  socklen_t length = sizeof local;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
  ::close(probe);

  ASSERT_EQ(setDottedAddress(socket_, "127.0.41.1"), 0);
  setPort(socket_, ntohs(local.sin_port));
  setTimeout(socket_, 1);
  EXPECT_EQ(openConnection(socket_), 10061);
  EXPECT_EQ(socket_->handle, -1);
  EXPECT_EQ(lastSocketError(socket_), 10061);
}

TEST_F(SocketTest, ConnectThatDoesNotCompleteGives10053) {
  // A listener with a full accept queue drops further connection requests.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = addressOf("127.0.42.1");
  socklen_t length = sizeof local;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that a filler whose request gets no answer does not hold up the test
    // itself.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&local), sizeof local);
    fillers.push_back(filler);
  }

  ASSERT_EQ(setDottedAddress(socket_, "127.0.42.1"), 0);
  setPort(socket_, ntohs(local.sin_port));
  setTimeout(socket_, 1);
  // The would-block code recorded by the connect is replaced once the one-second wait runs out
  // without the handle becoming writable.
  EXPECT_EQ(openConnection(socket_), 10053);
  EXPECT_EQ(socket_->handle, -1);
  EXPECT_EQ(lastSocketError(socket_), 10053);
  for (int filler : fillers) ::close(filler);
  ::close(listener);
}

TEST_F(SocketTest, ConnectThatWaitedLeaves10035InPlace) {
  // The pause outlasts the one-second time-out, so the receive below ends by its own wait and not
  // because the peer closed.
  LoopbackPeer peer("127.0.43.1", {peerPause(1500)});
  connectTo("127.0.43.1", peer.port());
  // A non-blocking connect that cannot finish at once records 10035, and the success that follows
  // does not reset it. Whether the open worked is told by its return value alone.
  EXPECT_EQ(lastSocketError(socket_), 10035);
  char buffer[16] = {};
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), 0);  // time-out
  EXPECT_EQ(lastSocketError(socket_), 10035);
  EXPECT_NE(socket_->handle, -1);  // a time-out leaves the connection open
}

// `result` and `buffered` are kept apart because a receive that times out returns 0 even though
// earlier bytes are already in the caller's buffer.
struct ReceiveCase {
  const char* name;
  std::vector<testing::PeerStep> script;
  int32_t result;
  std::string buffered;
};

TEST_F(SocketTest, ReceiveReplies) {
  // All cases ask for at least 3 bytes. In the second, 2 bytes are too few, so the loop waits
  // again and 2 + 6 gives 8. With silence the second wait runs out and the result is 0, while a
  // close by the peer returns the 2 bytes counted so far.
  const ReceiveCase cases[] = {
      {"one piece", {peerSend("200 OK\r\n"), peerPause(1500)}, 8, "200 OK\r\n"},
      {"two pieces",
       {peerSend("20"), peerPause(200), peerSend("0 OK\r\n"), peerPause(1500)},
       8,
       "200 OK\r\n"},
      {"silence after two bytes", {peerSend("20"), peerPause(1500)}, 0, "20"},
      {"peer closes after two bytes", {peerSend("20"), peerPause(100), peerClose()}, 2, "20"},
  };
  const char* addresses[] = {"127.0.44.1", "127.0.44.2", "127.0.44.3", "127.0.44.4"};
  int index = 0;
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer(addresses[index++], c.script);
    // The index was already advanced when the peer was built, so `index - 1` is the address that
    // peer listens on.
    connectTo(addresses[index - 1], peer.port());
    // One zeroed byte more than the capacity passed below, so the buffer always ends in a zero
    // byte when it is turned into a string.
    char buffer[2001] = {};
    EXPECT_EQ(receiveData(socket_, buffer, 2000, 3), c.result);
    EXPECT_EQ(std::string(buffer), c.buffered);
    closeConnection(socket_);
  }
}

TEST_F(SocketTest, PeerThatClosesEndsTheReceiveAtOnce) {
  LoopbackPeer peer("127.0.45.1", {peerClose()});
  connectTo("127.0.45.1", peer.port(), 2);
  peer.finish();
  layer_.waits = 0;
  layer_.receives = 0;
  char buffer[16] = {};
  // A time-out would return 0 as well. The counters tell the two apart: a time-out makes no
  // receive call, whereas a close is noticed by the one that returns no bytes.
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), 0);
  // One wait and one receive: no spinning until the deadline.
  EXPECT_EQ(layer_.waits, 1);
  EXPECT_EQ(layer_.receives, 1);
}

TEST_F(SocketTest, SendWaitsUntilWritable) {
  LoopbackPeer peer("127.0.46.1", {peerReadLine()});
  connectTo("127.0.46.1", peer.port());
  const std::string line = "USER Supervisor\r\n";
  EXPECT_EQ(sendData(socket_, line.data(), static_cast<int32_t>(line.size()), true),
            static_cast<int32_t>(line.size()));
  // Without the wait the call returns right after one send, with the number of bytes the socket
  // took.
  EXPECT_EQ(sendData(socket_, "x", 1, false), 1);
  closeConnection(socket_);
  EXPECT_EQ(peer.finish(), line + "x");
}

TEST_F(SocketTest, SendToAPeerThatIsGoneFailsWithoutASignal) {
  LoopbackPeer peer("127.0.47.1", {peerClose()});
  connectTo("127.0.47.1", peer.port());
  peer.finish();
  const std::string line = "UPDSYSDB 360c 18 STRING StoNr1 4711\r\n";
  int32_t result = 0;
  // The first line may still be taken; the reset the peer answers with makes
  // a later one fail. The process must live through it.
  for (int i = 0; i < 20 && result != -1; ++i) {
    // Writing to a connection that the peer has reset raises SIGPIPE on POSIX systems unless it is
    // suppressed, and its default action would end the whole test program.
    result = sendData(socket_, line.data(), static_cast<int32_t>(line.size()), true);
    // Leaves the peer's reset time to arrive before the next attempt.
    if (result != -1) ::usleep(20000);
  }
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(lastSocketError(socket_) == 10054 || lastSocketError(socket_) == 10053)
      << lastSocketError(socket_);
  EXPECT_EQ(socket_->handle, -1);
}

TEST_F(SocketTest, ReceiveAndSendWithoutConnectionGive10022) {
  char buffer[8];
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), -1);
  EXPECT_EQ(lastSocketError(socket_), 10022);
  // Cleared so that the second 10022 must come from sendData and cannot be left over from
  // receiveData.
  socket_->lastError = 0;
  EXPECT_EQ(sendData(socket_, "x", 1, true), -1);
  EXPECT_EQ(lastSocketError(socket_), 10022);
}

TEST_F(SocketTest, CloseIsHarmlessTwice) {
  EXPECT_EQ(closeConnection(socket_), 0);
  EXPECT_EQ(closeConnection(socket_), 0);
}

TEST_F(SocketTest, ObjectWithoutTagIsRefusedEverywhere) {
  ASSERT_EQ(setDottedAddress(socket_, "10.1.2.3"), 0);
  socket_->lastError = 7;
  // One changed byte is enough, since the whole tag is compared.
  socket_->tag[0] = 'k';
  char buffer[8];
  EXPECT_EQ(setDottedAddress(socket_, "10.9.9.9"), 10022);
  EXPECT_EQ(resolveHostName(socket_, "localhost"), 10022);
  EXPECT_EQ(setPort(socket_, 1), 10022);
  EXPECT_EQ(setTimeout(socket_, 1), 10022);
  EXPECT_EQ(openConnection(socket_), 10022);
  EXPECT_EQ(closeConnection(socket_), 10022);
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), -1);
  EXPECT_EQ(sendData(socket_, "x", 1, true), -1);
  EXPECT_EQ(lastSocketError(socket_), 10022);
  EXPECT_EQ(freeSocket(socket_), 10022);
  // A refused call returns its code but writes nothing into the object, so the 7 set above
  // survives, as do the address, port and time-out. Reading them is possible because freeSocket
  // refused too and released nothing.
  EXPECT_EQ(socket_->lastError, 7);
  EXPECT_EQ(socket_->address, addressOf("10.1.2.3"));
  EXPECT_EQ(socket_->port, 0);
  EXPECT_EQ(socket_->timeoutSeconds, 0);
  // Makes the object valid again so that TearDown can release it.
  socket_->tag[0] = 'K';
  EXPECT_EQ(lastSocketError(nullptr), 10022);
}

TEST_F(SocketTest, PortKeepsItsLow16Bits) {
  // 0x12345 & 0xFFFF leaves 0x2345; the higher bit is dropped without an error.
  EXPECT_EQ(setPort(socket_, 0x12345), 0);
  EXPECT_EQ(socket_->port, 0x2345);
}

// A layer whose answers a test sets, for the cases a real socket cannot make.
class ScriptedLayer : public testing::NullSocketLayer {
 public:
  int32_t startup() override {
    ++startups;
    return startupCode;
  }
  // Reports a connect still in progress, which sends openConnection on to its wait instead of
  // ending the attempt.
  int32_t connect(int, uint32_t, uint16_t) override { return wsa::kWouldBlock; }
  // Each call uses up one scripted result; with none left the handle counts as ready. The error is
  // set only for a negative result.
  int wait(int, WaitFor, int64_t, int32_t& error) override {
    if (waitResults.empty()) return 1;
    int result = waitResults.front();
    waitResults.pop_front();
    if (result < 0) error = 10050;
    return result;
  }
  // Each entry is the number of bytes one call accepts, cut to the length offered. A call beyond
  // the script fails with 10054, so an unexpected extra send shows up in the result.
  int64_t send(int, const char* data, std::size_t length, int32_t& error) override {
    if (sendTakes.empty()) {
      error = 10054;
      return -1;
    }
    std::size_t take = sendTakes.front();
    sendTakes.pop_front();
    // Has to come before the cut to `length`: the marker is the largest size_t and would otherwise
    // pass for a send that took everything.
    if (take == kWouldBlock) {
      error = 10035;
      return -1;
    }
    if (take > length) take = length;
    wire.append(data, take);
    return static_cast<int64_t>(take);
  }
  int32_t close(int) override {
    ++closes;
    return 0;
  }

  static constexpr std::size_t kWouldBlock = static_cast<std::size_t>(-1);
  int32_t startupCode = 0;
  int startups = 0;
  int closes = 0;
  std::deque<int> waitResults;
  std::deque<std::size_t> sendTakes;
  // The accepted bytes in order, which reveals a part sent twice or left out.
  std::string wire;
};

class ScriptedSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queues are still empty here, so waits report ready while connecting; a test fills them
    // afterwards for its own calls only.
    ASSERT_EQ(testing::connectSocket(socket_, layer_, "127.0.0.1", 5010, 1), 0);
  }
  void TearDown() override { freeSocket(socket_); }

  ScriptedLayer layer_;
  TerminalSocket* socket_ = nullptr;
};

TEST_F(ScriptedSocketTest, PartlyTakenLineIsSentWhole) {
  // The line has 13 bytes. The first call takes 5, the second takes none and only leads to another
  // wait, and the third is offered the remaining 8, to which the 100 is cut.
  layer_.sendTakes = {5, ScriptedLayer::kWouldBlock, 100};
  const std::string line = "PASS secret\r\n";
  EXPECT_EQ(sendData(socket_, line.data(), static_cast<int32_t>(line.size()), true),
            static_cast<int32_t>(line.size()));
  EXPECT_EQ(layer_.wire, line);
}

TEST_F(ScriptedSocketTest, PartlyTakenLineWithoutWaitReportsWhatWasTaken) {
  layer_.sendTakes = {5};
  EXPECT_EQ(sendData(socket_, "USER Supervisor\r\n", 17, false), 5);
}

TEST_F(ScriptedSocketTest, WaitAfterSendThatRunsOutGives10053) {
  // All 3 bytes are taken at once, yet the call returns 0: the wait for room comes before the
  // check for completeness, and its running out drops the connection.
  layer_.sendTakes = {3};
  layer_.waitResults = {0};
  EXPECT_EQ(sendData(socket_, "abc", 3, true), 0);
  EXPECT_EQ(lastSocketError(socket_), 10053);
  EXPECT_EQ(socket_->handle, -1);
}

TEST_F(ScriptedSocketTest, FailingWaitDropsTheConnection) {
  // Queued after the connection is up, so it meets the first wait of receiveData, which fails
  // before any byte is read.
  layer_.waitResults = {-1};
  char buffer[8];
  EXPECT_EQ(receiveData(socket_, buffer, sizeof buffer, 3), -1);
  EXPECT_EQ(lastSocketError(socket_), 10050);
  EXPECT_EQ(socket_->handle, -1);
}

TEST(SocketLayerStart, FailedStartLeavesTheFlagOff) {
  testing::SocketLayerStartedScope notStarted(false);
  ScriptedLayer layer;
  layer.startupCode = 10091;
  int32_t error = 0;
  EXPECT_EQ(testing::SocketPtr(createSocket(error, layer)), nullptr);
  EXPECT_EQ(error, 10091);
  EXPECT_FALSE(socketLayerStarted);

  layer.startupCode = 0;
  error = 5;
  const testing::SocketPtr first(createSocket(error, layer));
  const testing::SocketPtr second(createSocket(error, layer));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(error, 5);  // untouched on success
  EXPECT_EQ(layer.startups, 2);
  EXPECT_TRUE(socketLayerStarted);
}

}  // namespace
}  // namespace ravlon

namespace ravlon {
namespace {

// Run under `strace -e inject=poll:error=EINTR` (the ctest entry
// PosixSocketLayer.PollAlwaysInterrupted), where every poll is cut short: the
// wait must still end as a time-out at its deadline.
TEST(PosixSocketLayerInterrupted, WaitEndsAtItsDeadline) {
  if (std::getenv("RAVLON_POLL_INTERRUPTED") == nullptr) {
    GTEST_SKIP() << "runs under strace's poll injection only";
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int32_t error = 0;
  EXPECT_EQ(posixSocketLayer().wait(pair[0], WaitFor::kReadable, 100, error), 0);
  EXPECT_EQ(error, 0);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The socket's own waits hand their deadline to the layer: the polls after
// the first one end there, however long the first was to take.
TEST(PosixSocketLayerInterrupted, WaitUntilEndsAtTheCallersDeadline) {
  if (std::getenv("RAVLON_POLL_INTERRUPTED") == nullptr) {
    GTEST_SKIP() << "runs under strace's poll injection only";
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  SocketLayer& layer = posixSocketLayer();
  int32_t error = 0;
  const int64_t deadline = layer.nowMillis() + 100;
  EXPECT_EQ(layer.waitUntil(pair[0], WaitFor::kReadable, 60000, deadline, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_GE(layer.nowMillis(), deadline);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace ravlon
