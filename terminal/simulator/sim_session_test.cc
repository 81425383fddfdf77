#include "terminal/simulator/sim_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/simulator/sim_options.h"
#include "terminal/simulator/sim_registry.h"
#include "testing/test_support.h"

namespace ravlon::sim {
namespace {

const std::string kPassword = "Geheim-4711";
const Secret kStoredPassword(kPassword);

class SessionTest : public ::testing::Test {
 protected:
  SimSession& start(const std::vector<std::string>& args = {}) {
    const Status parsed = parseOptions(args, options_);
    EXPECT_TRUE(parsed.ok()) << parsed.reason();
    session_ = std::make_unique<SimSession>(options_, kStoredPassword, registry_);
    return *session_;
  }
  SimSession& loggedIn(const std::vector<std::string>& args = {}) {
    SimSession& session = start(args);
    session.onLine("USER Supervisor");
    EXPECT_EQ(session.onLine("PASS " + kPassword).bytes.substr(0, 3), "230");
    return session;
  }

  SimOptions options_;
  Registry registry_;
  std::unique_ptr<SimSession> session_;
};

TEST_F(SessionTest, LoginAndEntries) {
  SimSession& session = start();
  EXPECT_EQ(session.greeting().bytes.substr(0, 4), "200 ");
  // The same line is accepted further down, so only the missing login can be the reason for 530
  // here.
  EXPECT_EQ(session.onLine("UPDSYSDB 360c 18 STRING StoNr1 4711").bytes.substr(0, 3), "530");
  EXPECT_EQ(session.onLine("USER Supervisor").bytes.substr(0, 4), "331 ");
  EXPECT_EQ(session.onLine("PASS " + kPassword).bytes, "230 angemeldet\r\n");
  EXPECT_EQ(session.onLine("UPDSYSDB 360c 18 STRING StoNr1 4711").bytes, "200 gespeichert\r\n");
  EXPECT_EQ(session.onLine("UPDSYSDB 50c 18 STRING StoNr2 4711").bytes.substr(0, 3), "200");
  // The same name again replaces the entry.
  EXPECT_EQ(session.onLine("UPDSYSDB 6294 15 STRING StoNr1 0").bytes.substr(0, 3), "200");
  // Three entries were accepted under two names; the replaced one keeps its first place with the
  // new value.
  ASSERT_EQ(registry_.entries().size(), 2u);
  EXPECT_EQ(registry_.entries()[0].name, "StoNr1");
  EXPECT_EQ(registry_.entries()[0].value, "0");
  EXPECT_EQ(registry_.entries()[1].name, "StoNr2");
}

// Each line fails at a different point of the checks. "360d" is one off the right CRC, 17 is one
// short of the 18 bytes, and "47111" makes the payload 19 bytes long, which is noticed before the
// CRC. "0 0 " passes as an empty payload with length and CRC zero and fails only when split into
// type, name and value.
TEST_F(SessionTest, RefusedLines) {
  const struct {
    std::string line;
    std::string code;
  } cases[] = {
      {"UPDSYSDB 360d 18 STRING StoNr1 4711", "551"},
      {"UPDSYSDB 360c 17 STRING StoNr1 4711", "552"},
      {"UPDSYSDB 360c 18 STRING StoNr1 47111", "552"},
      {"UPDSYSDB zz 18 STRING StoNr1 4711", "501"},
      {"UPDSYSDB 360c", "501"},
      {"UPDSYSDB", "501"},
      {"UPDSYSDB " + std::string("0 0 "), "501"},
      {"HELLO", "500"},
  };
  // Without a login every UPDSYSDB line here would get 530 before its arguments were looked at.
  SimSession& session = loggedIn();
  for (const auto& c : cases) {
    EXPECT_EQ(session.onLine(c.line).bytes.substr(0, 3), c.code) << c.line;
  }
  EXPECT_TRUE(registry_.entries().empty());
}

TEST_F(SessionTest, WrongLogins) {
  SimSession& session = start();
  EXPECT_EQ(session.onLine("USER Admin").bytes.substr(0, 3), "530");
  // The right password does not help after a refused user name.
  EXPECT_EQ(session.onLine("PASS " + kPassword).bytes.substr(0, 3), "530");
  EXPECT_EQ(session.onLine("USER Supervisor").bytes.substr(0, 3), "331");
  // A wrong password leaves the accepted user in place, so PASS may follow again without a new
  // USER line.
  EXPECT_EQ(session.onLine("PASS " + kPassword + "x").bytes.substr(0, 3), "530");
  EXPECT_EQ(session.onLine("PASS ").bytes.substr(0, 3), "530");
  EXPECT_EQ(session.onLine("UPDSYSDB 360c 18 STRING StoNr1 4711").bytes.substr(0, 3), "530");
}

// The number before "=" counts UPDSYSDB lines, so the login made first does not use up the fault.
// An entry is stored only when the faulty reply still starts with 200, as it does for both sizes:
// 7 leaves "200 g", and 30 is 15 characters of text, 13 of filler and CR LF.
TEST_F(SessionTest, FaultsOfOneReply) {
  const struct {
    std::string fault;
    std::string reply;  // empty: checked below by size
    bool send;
    bool close;
    bool stored;
  } cases[] = {
      {"1=code:553", "553 gespeichert\r\n", true, false, false},
      {"1=empty", std::string("\0\r\n", 3), true, false, false},
      {"1=bytes:7", "200 g\r\n", true, false, true},
      {"1=bytes:30", "200 gespeichert" + std::string(13, 'x') + "\r\n", true, false, true},
      {"1=garbage", "#?! garbage\r\n", true, false, false},
      {"1=none", "", false, false, false},
      {"1=close", "", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Registry and options are members shared by all rounds, so they are reset to keep the entries
    // and faults of one case out of the next.
    registry_ = Registry();
    options_ = SimOptions();
    SimSession& session = loggedIn({"--reply", c.fault});
    const SimReply reply = session.onLine("UPDSYSDB 360c 18 STRING StoNr1 4711");
    EXPECT_EQ(reply.send, c.send);
    EXPECT_EQ(reply.close, c.close);
    // A reply that is not sent still carries the normal text in bytes, so there is nothing useful
    // to compare.
    if (c.send) {
      EXPECT_EQ(reply.bytes, c.reply);
    }
    EXPECT_EQ(registry_.entries().size(), c.stored ? 1u : 0u);
    // The next entry is served normally.
    EXPECT_EQ(session.onLine("UPDSYSDB 50c 18 STRING StoNr2 4711").bytes.substr(0, 3), "200");
  }
}

TEST_F(SessionTest, LongReplyAndLoginFaults) {
  SimSession& session =
      start({"--reply", "greeting=long", "--reply", "pass=code:999", "--close-after-entries", "1"});
  const SimReply greeting = session.greeting();
  EXPECT_EQ(greeting.bytes.size(), 2100u);
  EXPECT_EQ(greeting.bytes.substr(0, 3), "200");
  // The line end takes the last two of the 2100 bytes, at 2098 and 2099.
  EXPECT_EQ(greeting.bytes.substr(2098), "\r\n");
  session.onLine("USER Supervisor");
  EXPECT_EQ(session.onLine("PASS " + kPassword).bytes.substr(0, 3), "999");
  // This is the first UPDSYSDB line, so the count reaches the 1 given to --close-after-entries and
  // the reply asks for the close.
  EXPECT_TRUE(session.onLine("UPDSYSDB 360c 18 STRING StoNr1 4711").close);
}

TEST(SimOptionsParse, RefusedCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "5x"},
      {"--address", "T1"},
      {"--reply", "4"},
      {"--reply", "0=empty"},
      {"--reply", "x=long"},
      {"--reply", "1=code:12"},
      {"--reply", "1=bytes:0"},
      {"--split", "0"},
      {"--frobnicate"},
      {"--silent=yes"},
      {"--port=65536"},
  };
  for (const auto& args : cases) {
    SimOptions options;
    const Status parsed = parseOptions(args, options);
    EXPECT_FALSE(parsed.ok()) << args[0];
    EXPECT_FALSE(parsed.reason().empty());
  }
  SimOptions options;
  ASSERT_TRUE(parseOptions({"--address", "127.0.0.9", "--port", "0", "--split", "2", "--delay-ms",
                            "10", "--reply", "user=none"},
                           options)
                  .ok());
  EXPECT_EQ(options.address, "127.0.0.9");
  EXPECT_EQ(options.port, 0u);
  EXPECT_EQ(options.faults.at(kUserReply).kind, ReplyFault::Kind::kNone);
  // The attached form, as the fleet takes it.
  SimOptions attached;
  const Status parsed =
      parseOptions({"--port=7", "--address=127.0.0.8", "--reply=pass=code:530"}, attached);
  ASSERT_TRUE(parsed.ok()) << parsed.reason();
  EXPECT_EQ(attached.port, 7u);
  EXPECT_EQ(attached.address, "127.0.0.8");
  EXPECT_EQ(attached.faults.at(kPassReply).code, "530");
}

TEST(SimRegistry, FileRoundTrip) {
  testing::TempDir dir;
  const std::string path = dir.file("registry.txt");
  Registry registry;
  ASSERT_TRUE(registry.load(path).ok());  // no file yet: empty
  EXPECT_FALSE(registry.changed());
  registry.accept({"STRING", "Text", "alt"});
  registry.accept({"INT", "StoNr1", "4711"});
  registry.accept({"STRING", "Text", "zwei W\xF6rter"});  // replaces the first in place
  EXPECT_TRUE(registry.changed());
  const Status saved = registry.save(path);
  ASSERT_TRUE(saved.ok()) << saved.reason();
  EXPECT_FALSE(registry.changed());
  EXPECT_EQ(testing::readFile(path), "STRING Text zwei W\xF6rter\r\nINT StoNr1 4711\r\n");
  EXPECT_FALSE(testing::fileExists(path + ".tmp"));

  ASSERT_TRUE(testing::writeFile(path, "A B c d\nE F \r\n\r\n"));
  Registry loaded;
  const Status read = loaded.load(path);
  ASSERT_TRUE(read.ok()) << read.reason();
  EXPECT_FALSE(loaded.changed());
  ASSERT_EQ(loaded.entries().size(), 2u);
  EXPECT_EQ(loaded.entries()[0].value, "c d");
  EXPECT_EQ(loaded.entries()[1].value, "");

  ASSERT_TRUE(testing::writeFile(path, "A B c\nnoblanks\n"));
  const Status refused = loaded.load(path);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.reason().find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace ravlon::sim
