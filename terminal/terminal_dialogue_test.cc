#include "terminal/terminal_dialogue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "base/string_list.h"
#include "base/test_doubles.h"
#include "db/test_doubles.h"
#include "terminal/terminal_socket.h"
#include "terminal/test_doubles.h"
#include "testing/loopback_peer.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::LoopbackPeer;
using testing::peerClose;
using testing::peerPause;
using testing::peerReadLine;
using testing::peerReset;
using testing::peerSend;
using testing::PeerStep;

// expectNoPasswordShown searches the log and the console for this text, so it must not occur in a
// reply, an entry or a message.
constexpr const char* kPassword = "Geheim-4711";

// The dialogue's clock stands at 6 May 2024, 07:08:09.
class FixedClock : public testing::FixedClock {
 public:
  // These numbers must agree with the timestamp text in rowWrite, which the dialogue formats from
  // this clock.
  FixedClock() : testing::FixedClock(2024, 5, 6, 7, 8, 9) {}
};

// The arguments of one writeLoadStatus call. The defaulted comparison lets a test compare the
// whole list of writes at once, so an extra, missing or reordered write fails it.
struct StatusWrite {
  std::string terminal;
  std::string timestamp;
  int32_t status;
  int16_t progress;
  bool operator==(const StatusWrite&) const = default;
};

// Records the writes of the terminal row; everything else is unused here.
class RecordingDatabase : public testing::NullDatabase {
 public:
  int32_t writeLoadStatus(std::string_view terminal, std::string_view timestamp, int32_t status,
                          int16_t progress) override {
    // The views are copied into strings because the texts they point to need not outlive the call.
    writes.push_back({std::string(terminal), std::string(timestamp), status, progress});
    return result;
  }

  std::vector<StatusWrite> writes;
  // Goes back to recordStatus, which keeps it in RunState::status. A value other than 0 stands for
  // a failed row write and, with verbose set, brings a console message; the session's own result
  // does not depend on it.
  int32_t result = 0;
};

// The progress is 0 because recordStatus passes that constant, and "T1" is the terminal name the
// fixture sets.
StatusWrite rowWrite(int32_t status) {
  return {"T1", "20240506070809", status, 0};
}

// The login as a terminal that accepts it.
std::vector<PeerStep> acceptingLogin() {
  // The terminal speaks first. A step holds the code awaited and the command sent once the step
  // before it is met, so "331USER Supervisor" means that USER goes out after the 200 greeting and
  // 331 must answer it.
  return {peerSend("200 bereit\r\n"), peerReadLine(), peerSend("331 Passwort bitte\r\n"),
          peerReadLine(), peerSend("230 angemeldet\r\n")};
}

// Joins scripts in the order in which they are played, so that a test reads as a login followed by
// one answer for an entry that is really sent.
std::vector<PeerStep> operator+(std::vector<PeerStep> a, const std::vector<PeerStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns the peer's steps that take one line and answer it with `reply`.
std::vector<PeerStep> answer(const std::string& reply) {
  return {peerReadLine(), peerSend(reply)};
}

// What the login puts on the wire: the steps' commands without their three code digits, each ended
// by CR LF. The first step is a bare "200" and sends nothing.
const std::string kLoginWire = std::string("USER Supervisor\r\nPASS ") + kPassword + "\r\n";
// Only the replies of the login are logged, not its commands, so the password has no way into the
// log here. A reply is indented by three blanks and loses its own CR LF; the line end seen here
// belongs to the log line.
const std::string kLoginLog =
    "-->Registry schreiben: \r\n"
    "   200 bereit\r\n"
    "   331 Passwort bitte\r\n"
    "   230 angemeldet\r\n";

class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest()
      : log_(dir_.file("RavlonLog.txt"), dir_.file("RavlonLog.bak")),
        time_(clock_),
        dialogue_(log_, console_, time_, database_) {
    state_.terminalName = "T1";
    state_.terminalPassword = kPassword;
  }
  // Runs before the members are destroyed, so the connection is released while the peer still
  // exists. A test that connects through a local layer frees the socket itself and leaves a null
  // pointer here, because that layer is gone by now.
  ~DialogueTest() override { freeSocket(state_.socket); }

  // A failed ASSERT_TRUE leaves only this helper, not the calling test: the test is marked as
  // failed but goes on.
  void addEntry(const std::string& type, const std::string& name, const std::string& value) {
    ASSERT_TRUE(testing::addEntry(state_.entries, type, name, value));
  }

  // Starts a peer with `script` on `address` and connects the run's socket.
  LoopbackPeer& connect(const std::string& address, std::vector<PeerStep> script,
                        int32_t seconds = 1) {
    // The peer has to exist before the connect, which needs its port. A test that connects more
    // than once frees the old socket first, since state_.socket is filled anew.
    peer_ = std::make_unique<LoopbackPeer>(address, std::move(script));
    EXPECT_EQ(
        testing::connectSocket(state_.socket, systemSocketLayer(), address, peer_->port(), seconds),
        0);
    return *peer_;
  }

  std::string wire() { return peer_->finish(); }
  std::string logText() const { return testing::readFile(log_.logPath()); }

  // The session's output may never show the password, in any channel.
  void expectNoPasswordShown() {
    EXPECT_EQ(logText().find(kPassword), std::string::npos);
    EXPECT_EQ(console_.text().find(kPassword), std::string::npos);
  }

  testing::TempDir dir_;
  RunLog log_;
  testing::StringConsole console_;
  FixedClock clock_;
  Timestamper time_;
  RecordingDatabase database_;
  RunState state_;
  TerminalDialogue dialogue_;
  std::unique_ptr<LoopbackPeer> peer_;
};

TEST_F(DialogueTest, WholeSessionOnTheWireInTheLogAndOnTheConsole) {
  addEntry("STRING", "StoNr1", "4711");
  addEntry("STRING", "StoNr2", "4711");
  addEntry("STRING", "StoNr1", "");
  // The name contains "USER", which is what makes runDialogue mask a sent line on the console. The
  // entry shows that the mask goes by the text of the line, not by the login step.
  addEntry("STRING", "USERGROUP", "7");
  state_.verbose = true;
  // "2001 gut" meets a step that awaits 200, because only the first three characters of a reply
  // are compared.
  connect("127.0.50.1", acceptingLogin() + answer("200 OK\r\n") + answer("2001 gut\r\n") +
                            answer("200 OK\r\n") + answer("200 Ende\r\n"));

  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);

  // The number after the CRC is the payload's length: "STRING StoNr1 4711" has 6 + 1 + 6 + 1 + 4 =
  // 18 characters, and with the empty value sent as "0" it is 15. The CRC is written without
  // leading zeros, hence "50c".
  EXPECT_EQ(wire(), kLoginWire +
                        "UPDSYSDB 360c 18 STRING StoNr1 4711\r\n"
                        "UPDSYSDB 50c 18 STRING StoNr2 4711\r\n"
                        "UPDSYSDB 6294 15 STRING StoNr1 0\r\n" +
                        updateStepText("STRING USERGROUP 7").substr(3) + "\r\n");
  // The log shows the step text with its awaited "200" in front, while the wire carries the
  // command alone.
  EXPECT_EQ(logText(), kLoginLog +
                           "an Terminal T1: 200UPDSYSDB 360c 18 STRING StoNr1 4711\r\n"
                           "   200 OK\r\n"
                           "an Terminal T1: 200UPDSYSDB 50c 18 STRING StoNr2 4711\r\n"
                           "   2001 gut\r\n"
                           "an Terminal T1: 200UPDSYSDB 6294 15 STRING StoNr1 0\r\n"
                           "   200 OK\r\n"
                           "an Terminal T1: " +
                           updateStepText("STRING USERGROUP 7") + "\r\n   200 Ende\r\n");
  // A masked line keeps its first five characters and gets ten asterisks and a bare LF from the
  // format. An unmasked line brings its own CR LF, so the line ends differ.
  EXPECT_EQ(console_.text(),
            "Befehlsfolge festlegen.\n"
            "Terminalantwort: 200 bereit\r\n"
            "An Terminal gesendet: USER **********\n"
            "Terminalantwort: 331 Passwort bitte\r\n"
            "An Terminal gesendet: PASS **********\n"
            "Terminalantwort: 230 angemeldet\r\n"
            "An Terminal gesendet: UPDSYSDB 360c 18 STRING StoNr1 4711\r\n"
            "Terminalantwort: 200 OK\r\n"
            "An Terminal gesendet: UPDSYSDB 50c 18 STRING StoNr2 4711\r\n"
            "Terminalantwort: 2001 gut\r\n"
            "An Terminal gesendet: UPDSYSDB 6294 15 STRING StoNr1 0\r\n"
            "Terminalantwort: 200 OK\r\n"
            "An Terminal gesendet: UPDSY**********\n"
            "Terminalantwort: 200 Ende\r\n");
  EXPECT_EQ(state_.lastReply, "200 Ende");
  // The session replaces the empty value in the list itself, not in a copy.
  EXPECT_STREQ(state_.entries.values->items[2], "0");
  EXPECT_TRUE(database_.writes.empty());
  // The login takes three steps and an entry two: a placeholder "200", met without reading, and
  // the update command. Four entries give 3 + 8 = 11.
  EXPECT_EQ(itemCount(state_.commands), 3 + 2 * 4);
  // An index equal to the count means that no step is left open.
  EXPECT_EQ(dialogue_.stepIndex(), itemCount(state_.commands));
  expectNoPasswordShown();
}

TEST_F(DialogueTest, LongPasswordGoesOutWholeAndTheListKeepsItsTexts) {
  // Longer than any step: every line goes out from its item, its line end in
  // the item's spare bytes while it is sent.
  const std::string password(150, 'p');
  state_.terminalPassword = password;
  addEntry("STRING", "StoNr1", "4711");
  connect("127.47.0.1", acceptingLogin() + answer("200 OK\r\n"));

  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);

  EXPECT_EQ(wire(),
            "USER Supervisor\r\nPASS " + password + "\r\nUPDSYSDB 360c 18 STRING StoNr1 4711\r\n");
  ASSERT_EQ(itemCount(state_.commands), 5);
  EXPECT_STREQ(state_.commands->items[1], "331USER Supervisor");
  EXPECT_EQ(std::string(state_.commands->items[2]), "230PASS " + password);
  EXPECT_STREQ(state_.commands->items[4], "200UPDSYSDB 360c 18 STRING StoNr1 4711");
}

TEST_F(DialogueTest, WithoutEntriesOnlyTheLoginIsSent) {
  connect("127.0.50.2", acceptingLogin());
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);
  EXPECT_EQ(wire(), kLoginWire);
  EXPECT_EQ(logText(), kLoginLog);
  EXPECT_EQ(console_.text(), "");
  EXPECT_EQ(state_.lastReply, "230 angemeldet");
}

TEST_F(DialogueTest, RefusedLoginEndsTheSession) {
  addEntry("STRING", "StoNr1", "4711");
  connect("127.0.50.3", {peerSend("200 bereit\r\n"), peerReadLine(), peerSend("331 ok\r\n"),
                         peerReadLine(), peerSend("530 abgelehnt\r\n")});
  // 530 does not match the awaited 230, so the login's code becomes the result and the entry loop
  // is not reached.
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 530);
  EXPECT_EQ(wire(), kLoginWire);
  EXPECT_EQ(logText(),
            "-->Registry schreiben: \r\n"
            "   200 bereit\r\n"
            "   331 ok\r\n"
            "   530 abgelehnt\r\n"
            "   unerwartete Antwort v. Terminal : 530\r\n"
            "Anmeldung an Term. fehlgeschlagen, Fehler 530\r\n");
  // A failed login is printed even without verbose, and the text carries no line break of its own.
  EXPECT_EQ(console_.text(), "Anmeldung an Term. fehlgeschlagen, Fehler 530");
  EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(530)});
  // A mismatch cuts the last reply to its three code characters.
  EXPECT_EQ(state_.lastReply, "530");
  expectNoPasswordShown();
}

TEST_F(DialogueTest, UnexpectedCodeOnOneEntryLetsTheOthersGoOut) {
  addEntry("STRING", "A", "1");
  addEntry("STRING", "B", "2");
  addEntry("STRING", "C", "3");
  database_.result = -3113;
  state_.verbose = true;
  connect("127.0.50.4", acceptingLogin() + answer("200 OK\r\n") + answer("551 CRC falsch\r\n") +
                            answer("200 OK\r\n"));
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);
  const std::string sent = wire();
  EXPECT_NE(sent.find("STRING A 1\r\n"), std::string::npos);
  EXPECT_NE(sent.find("STRING B 2\r\n"), std::string::npos);
  EXPECT_NE(sent.find("STRING C 3\r\n"), std::string::npos);
  EXPECT_NE(logText().find("   551 CRC falsch\r\n   unerwartete Antwort v. Terminal : 551\r\n"
                           "Fehler Schreiben Kvs1140Trm (Status) : -3113\r\n"
                           "an Terminal T1: "),
            std::string::npos);
  EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(551)});
  EXPECT_EQ(state_.status, -3113);
  EXPECT_NE(console_.text().find("Schreiben in Tab Kvs1140Trm fehlgeschlagen, Error: -3113\n"),
            std::string::npos);
  EXPECT_EQ(state_.lastReply, "200 OK");
}

struct OddReplyCase {
  const char* name;
  std::string reply;
  int32_t code;
  std::string lastReply;
  std::string logged;  // the reply's log line
};

TEST_F(DialogueTest, OddRepliesToAnEntry) {
  const OddReplyCase cases[] = {
      {"ERR gives 0", "ERR\r\n", 0, "ERR", "   ERR"},
      {"empty reply gives 99", std::string("\0\r\n", 3), 99, " 99", "   "},
      {"short code", "5\r\n", 5, "5\r\n", "   5"},
      {"signed code", "-12 x\r\n", -12, "-12", "   -12 x"},
      // The whole code counts, not its first character.
      {"second character differs", "230 angemeldet\r\n", 230, "230", "   230 angemeldet"},
      {"third character differs", "201 OK\r\n", 201, "201", "   201 OK"},
  };
  const char* addresses[] = {"127.0.51.1", "127.0.51.2", "127.0.51.3",
                             "127.0.51.4", "127.55.0.1", "127.55.0.2"};
  int index = 0;
  for (const OddReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    database_.writes.clear();
    clear(state_.commands);
    clear(state_.entries.types);
    clear(state_.entries.names);
    clear(state_.entries.values);
    addEntry("STRING", "StoNr1", "4711");
    freeSocket(state_.socket);
    connect(addresses[index++], acceptingLogin() + answer(c.reply));
    const std::size_t logBefore = logText().size();
    EXPECT_EQ(dialogue_.runTerminalSession(state_), c.code);
    wire();
    EXPECT_EQ(state_.lastReply, c.lastReply);
    EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(c.code)});
    EXPECT_NE(logText().find(c.logged + "\r\n   unerwartete Antwort v. Terminal : " +
                                 std::to_string(c.code) + "\r\n",
                             logBefore),
              std::string::npos);
  }
}

TEST_F(DialogueTest, ErrDuringTheLoginGoesOnToTheEntries) {
  addEntry("STRING", "StoNr1", "4711");
  // "ERR" answers the password. It differs from 230, so a row with code 0 is written, but that 0
  // is also the dialogue's result, and the session goes on with the entry.
  connect("127.0.50.5",
          std::vector<PeerStep>{peerSend("200 bereit\r\n"), peerReadLine(), peerSend("331 ok\r\n"),
                                peerReadLine(), peerSend("ERR\r\n")} +
              answer("200 OK\r\n"));
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);
  EXPECT_EQ(wire(), kLoginWire + "UPDSYSDB 360c 18 STRING StoNr1 4711\r\n");
  EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(0)});
}

TEST_F(DialogueTest, LongRepliesAreLoggedWithAtMost190Characters) {
  // The 191st byte's cut keeps the CR, which the log shows escaped.
  const struct {
    // Up to 190 bytes a reply is logged without its last two, so 190 gives 188. Above that the
    // first 190 bytes are taken: of 191 bytes these are 189 characters and the CR.
    std::size_t bytes;
    std::size_t logged;
    const char* escaped;
  } cases[] = {{190, 188, ""}, {191, 189, "\\x0D"}};
  const char* addresses[] = {"127.0.52.1", "127.0.52.2"};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Three digits, the filler and CR LF add up to exactly c.bytes.
    const std::string greeting = "200" + std::string(c.bytes - 5, 'x') + "\r\n";
    clear(state_.commands);
    freeSocket(state_.socket);
    connect(addresses[index++], {peerSend(greeting), peerReadLine(), peerSend("331 ok\r\n"),
                                 peerReadLine(), peerSend("230 ok\r\n")});
    const std::size_t logBefore = logText().size();
    EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);
    wire();
    const std::string log = logText().substr(logBefore);
    EXPECT_EQ(log.substr(0, log.find("\r\n   331")),
              "-->Registry schreiben: \r\n   " + greeting.substr(0, c.logged) + c.escaped);
  }
}

TEST_F(DialogueTest, TerminalBytesAreShownEscaped) {
  // A greeting that would forge a log line and clear the operator's screen.
  state_.verbose = true;
  connect("127.0.52.3", {peerSend("200 hi\r\nStart : forged\x1B[2J\x9B\xFC\r\n"), peerReadLine(),
                         peerSend("331 ok\r\n"), peerReadLine(), peerSend("530 \x07nein\r\n")});
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 530);
  wire();
  // A line break inside the reply is escaped and cannot start a new log line, while the final CR
  // LF is cut off. Byte FC passes unchanged, whereas 1B, 9B and 07 are escaped.
  EXPECT_EQ(logText(),
            "-->Registry schreiben: \r\n"
            "   200 hi\\x0D\\x0AStart : forged\\x1B[2J\\x9B\xFC\r\n"
            "   331 ok\r\n"
            "   530 \\x07nein\r\n"
            "   unerwartete Antwort v. Terminal : 530\r\n"
            "Anmeldung an Term. fehlgeschlagen, Fehler 530\r\n");
  EXPECT_NE(
      console_.text().find("Terminalantwort: 200 hi\\x0D\\x0AStart : forged\\x1B[2J\\x9B\xFC\r\n"),
      std::string::npos);
  EXPECT_NE(console_.text().find("Terminalantwort: 530 \\x07nein\r\n"), std::string::npos);
}

// Values and site numbers come from the database: the log and the console
// show their control bytes escaped, the terminal gets them byte for byte.
TEST_F(DialogueTest, DatabaseValuesAreShownEscapedAndSentExactly) {
  addEntry("STRING", "Text", "v\x1B[2J");
  addEntry("STRING", "StoNr1",
           "4\x9B"
           "7\xFC");
  addEntry("STRING", "Name\x1B", "a\nb");  // refused: its name is shown escaped
  state_.verbose = true;
  connect("127.0.52.5", acceptingLogin() + answer("200 OK\r\n") + answer("200 OK\r\n"));
  EXPECT_EQ(dialogue_.runTerminalSession(state_), kEntryRefused);
  const std::string first = updateStepText("STRING Text v\x1B[2J");
  const std::string second = updateStepText(
      "STRING StoNr1 4\x9B"
      "7\xFC");
  EXPECT_EQ(wire(), kLoginWire + first.substr(3) + "\r\n" + second.substr(3) + "\r\n");
  const std::string shownFirst = first.substr(0, first.size() - 5) + "v\\x1B[2J";
  const std::string shownSecond = second.substr(0, second.size() - 4) + "4\\x9B7\xFC";
  EXPECT_EQ(logText(), kLoginLog + "an Terminal T1: " + shownFirst + "\r\n   200 OK\r\n" +
                           "an Terminal T1: " + shownSecond + "\r\n   200 OK\r\n" +
                           "   Eintrag mit Zeilenumbruch, nicht gesendet: STRING Name\\x1B\r\n");
  EXPECT_NE(console_.text().find("An Terminal gesendet: " + shownFirst.substr(3) + "\r\n"),
            std::string::npos)
      << console_.text();
  EXPECT_NE(console_.text().find("An Terminal gesendet: " + shownSecond.substr(3) + "\r\n"),
            std::string::npos);
  EXPECT_NE(console_.text().find("Eintrag nicht gesendet: STRING Name\\x1B\n"), std::string::npos);
  EXPECT_EQ(console_.text().find('\x1B'), std::string::npos);
  EXPECT_EQ(logText().find('\x1B'), std::string::npos);
}

TEST_F(DialogueTest, EscapedLogLineIsCutOutsideAnEscape) {
  // 190 control bytes become 760 characters: the line stops at 199, after
  // the last whole escape (3 blanks and 49 escapes).
  connect("127.0.52.4", {peerSend("200" + std::string(250, '\x01') + "\r\n"), peerReadLine(),
                         peerSend("331 ok\r\n"), peerReadLine(), peerSend("230 ok\r\n")});
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);
  wire();
  std::string expected = "   200";
  // Three blanks, "200" and 48 escapes of four characters make 198. One more would end at 202,
  // past the limit of 199.
  for (int i = 0; i < 48; ++i) expected += "\\x01";
  EXPECT_EQ(logText().substr(0, logText().find("\r\n   331")),
            "-->Registry schreiben: \r\n" + expected);
}

TEST_F(DialogueTest, NoReplyInTimeAfterAWaitedConnectReports10035) {
  addEntry("STRING", "StoNr1", "4711");
  state_.verbose = true;
  // The pause of 1.8 seconds outlasts the one second that connect sets by default, so the reply to
  // USER is missing when the wait runs out.
  connect("127.0.50.6", {peerSend("200 bereit\r\n"), peerReadLine(), peerPause(1800)});
  // A time-out records no code of its own, so the read failure reports the one left by the connect
  // that had to be waited for.
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 10035);
  EXPECT_EQ(wire(), "USER Supervisor\r\n");
  EXPECT_EQ(logText(),
            "-->Registry schreiben: \r\n"
            "   200 bereit\r\n"
            "   Socket-Error Lesen : 10035\r\n"
            "Anmeldung an Term. fehlgeschlagen, Fehler 10035\r\n");
  EXPECT_EQ(console_.text(),
            "Befehlsfolge festlegen.\n"
            "Terminalantwort: 200 bereit\r\n"
            "An Terminal gesendet: USER **********\n"
            "Read-Error: 10035\n"
            "Anmeldung an Term. fehlgeschlagen, Fehler 10035");
  EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(10035)});
  // A failed read leaves the last reply as it was.
  EXPECT_EQ(state_.lastReply, "200 bereit");
}

TEST_F(DialogueTest, ConnectionLostInTheMiddle) {
  addEntry("STRING", "A", "1");
  addEntry("STRING", "B", "2");
  addEntry("STRING", "C", "3");
  addEntry("STRING", "D", "4");
  connect("127.0.50.7", acceptingLogin() + answer("200 gespeichert\r\n") +
                            std::vector<PeerStep>{peerReadLine(), peerReset()});
  // The last entry's code is the session's result.
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 10022);
  // The first 12 characters cut off are "200UPDSYSDB ". Entries C and D are logged but do not
  // reach the peer.
  EXPECT_EQ(wire(), kLoginWire + "UPDSYSDB " + updateStepText("STRING A 1").substr(12) +
                        "\r\nUPDSYSDB " + updateStepText("STRING B 2").substr(12) + "\r\n");
  const std::string log = logText();
  EXPECT_NE(log.find("   200 gespeichert\r\n"
                     "an Terminal T1: " +
                     updateStepText("STRING B 2") +
                     "\r\n"
                     "   Socket-Error Lesen : 10054\r\n"
                     "an Terminal T1: " +
                     updateStepText("STRING C 3") +
                     "\r\n"
                     "   Socket-Error Schreiben : 10022\r\n"
                     "an Terminal T1: " +
                     updateStepText("STRING D 4") +
                     "\r\n"
                     "   Socket-Error Schreiben : 10022\r\n"),
            std::string::npos)
      << log;
  // A write failure is printed without verbose; the read failure of entry B is not.
  EXPECT_EQ(console_.text(), "Write Error: 10022\nWrite Error: 10022\n");
  // Every failed exchange is recorded in the row, the last one last.
  EXPECT_EQ(database_.writes,
            (std::vector<StatusWrite>{rowWrite(10054), rowWrite(10022), rowWrite(10022)}));
  // The internal "200" of the entries after the loss is no reply of the terminal.
  EXPECT_EQ(state_.lastReply, "200 gespeichert");
  // The placeholder of entry D was met, but its command could not be sent. The index therefore
  // stays on that last step, whereas a mismatch would have moved it on.
  EXPECT_EQ(dialogue_.stepIndex(), itemCount(state_.commands) - 1);
}

// Returns a value that makes the entry's step text exactly `size` characters.
std::string valueForStepSize(const std::string& type, const std::string& name, std::size_t size) {
  // The size cannot be computed from the length alone, because the CRC takes one to four hex
  // digits. For "STRING Passt" and size 99, a four-digit CRC needs 66 letters and a three-digit
  // one 67, so letters and lengths are tried until the step fits. An empty result means that none
  // did.
  for (std::size_t length = 1; length < 200; ++length) {
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::string value(length, c);
      if (updateStepText(entryPayload(type, name, value)).size() == size) return value;
    }
  }
  return {};
}

TEST_F(DialogueTest, EntriesThatCannotGoOutWholeAreRefused) {
  const std::string fits = valueForStepSize("STRING", "Passt", 99);
  // One character above the limit of 99. The payload alone still fits, so this entry is refused by
  // the check of the finished step.
  addEntry("STRING", "Lang", valueForStepSize("STRING", "Lang", 100));
  // Sent as it stands, this value would put "PASS x" on the wire as a command line of its own.
  addEntry("STRING", "Zeile", "a\r\nPASS x");
  addEntry("STRING", "Passt", fits);
  state_.verbose = true;
  // One answer is enough, since the two refused entries send nothing.
  connect("127.0.50.8", acceptingLogin() + answer("200 OK\r\n"));
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 0);
  const std::string step = updateStepText(entryPayload("STRING", "Passt", fits));
  EXPECT_EQ(wire(), kLoginWire + step.substr(3) + "\r\n");
  EXPECT_EQ(logText(), kLoginLog +
                           "   Eintrag zu lang, nicht gesendet: STRING Lang\r\n"
                           "   Eintrag mit Zeilenumbruch, nicht gesendet: STRING Zeile\r\n"
                           "an Terminal T1: " +
                           step +
                           "\r\n"
                           "   200 OK\r\n");
  EXPECT_EQ(database_.writes,
            (std::vector<StatusWrite>{rowWrite(kEntryRefused), rowWrite(kEntryRefused)}));
  EXPECT_NE(console_.text().find("Eintrag nicht gesendet: STRING Lang\n"), std::string::npos);
  EXPECT_EQ(state_.lastReply, "200 OK");
}

TEST_F(DialogueTest, RefusedLastEntryIsTheSessionsResult) {
  // The payload has 6 + 1 + 4 + 1 + 95 = 107 characters, above 99 by itself, so the entry is
  // refused before a step is formatted.
  addEntry("STRING", "Lang", std::string(95, 'v'));
  connect("127.0.50.9", acceptingLogin());
  EXPECT_EQ(dialogue_.runTerminalSession(state_), kEntryRefused);
  EXPECT_EQ(wire(), kLoginWire);
  // Replaces the login's reply, so that the run state does not show "230 angemeldet" for an entry
  // that was refused.
  EXPECT_EQ(state_.lastReply, " 98");
  EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(kEntryRefused)});
}

// A socket layer that answers from a list and whose wait after a send runs out.
class StalledSendLayer : public testing::NullSocketLayer {
 public:
  int32_t connect(int, uint32_t, uint16_t) override { return connectResult; }
  int wait(int, WaitFor what, int64_t, int32_t&) override {
    if (what == WaitFor::kReadable) return 1;
    // Counts the waits for writing: the first writableBeforeStall of them succeed and later ones
    // report that the time ran out. Waits for reading succeed at once.
    return writableWaits++ < writableBeforeStall ? 1 : 0;
  }
  int64_t receive(int, char* buffer, std::size_t capacity, int32_t&) override {
    // An exhausted list reads as a peer that has closed its side.
    if (replies.empty()) return 0;
    std::string reply = replies.front();
    replies.pop_front();
    // One call delivers one list item; what exceeds the capacity is dropped, not kept for the next
    // call.
    const std::size_t n = std::min(capacity, reply.size());
    reply.copy(buffer, n);
    return static_cast<int64_t>(n);
  }

  std::deque<std::string> replies;
  int writableWaits = 0;
  int writableBeforeStall = 0;
  // By default the connect is still in progress, so the caller has to wait for the handle to
  // become writable, and that wait is counted too.
  int32_t connectResult = wsa::kWouldBlock;
};

TEST_F(DialogueTest, LoginWithoutReplyNeverCountsAsSuccess) {
  // A connect that completed at once records no code; a reply that then
  // never comes must still fail the login instead of reading as 0.
  StalledSendLayer layer;
  layer.connectResult = 0;
  layer.replies = {"200 bereit\r\n"};  // then the peer is gone
  layer.writableBeforeStall = 100;
  addEntry("STRING", "StoNr1", "4711");
  ASSERT_EQ(testing::connectSocket(state_.socket, layer, "127.0.0.1", 5010, 1), 0);
  // Precondition of the test: with a code already recorded, the fallback to wsa::kTimedOut would
  // not be reached.
  ASSERT_EQ(lastSocketError(state_.socket), 0);
  EXPECT_EQ(dialogue_.runTerminalSession(state_), wsa::kTimedOut);
  EXPECT_EQ(logText(),
            "-->Registry schreiben: \r\n"
            "   200 bereit\r\n"
            "   Socket-Error Lesen : 10060\r\n"
            "Anmeldung an Term. fehlgeschlagen, Fehler 10060\r\n");
  EXPECT_EQ(console_.text(), "Anmeldung an Term. fehlgeschlagen, Fehler 10060");
  EXPECT_EQ(database_.writes, std::vector<StatusWrite>{rowWrite(10060)});
  // The socket was connected through the local layer, so it is freed while that layer still
  // exists. The null pointer keeps the fixture's destructor from freeing it again.
  freeSocket(state_.socket);
  state_.socket = nullptr;
}

TEST_F(DialogueTest, WaitAfterSendThatRunsOutIsReadAsA10022Failure) {
  StalledSendLayer layer;
  layer.replies = {"200 bereit\r\n", "331 ok\r\n", "230 ok\r\n"};
  // The connect's wait, then the two login lines, then the entry's line stalls.
  layer.writableBeforeStall = 3;
  addEntry("STRING", "StoNr1", "4711");
  ASSERT_EQ(testing::connectSocket(state_.socket, layer, "127.0.0.1", 5010, 1), 0);
  state_.verbose = true;
  // The send itself does not report a failure. The stall comes to light at the read that follows,
  // so it is logged and printed as a read error and no "Write Error" appears.
  EXPECT_EQ(dialogue_.runTerminalSession(state_), 10022);
  EXPECT_NE(logText().find("an Terminal T1: 200UPDSYSDB 360c 18 STRING StoNr1 4711\r\n"
                           "   Socket-Error Lesen : 10022\r\n"),
            std::string::npos);
  EXPECT_NE(console_.text().find("Read-Error: 10022\n"), std::string::npos);
  EXPECT_EQ(console_.text().find("Write Error"), std::string::npos);
  freeSocket(state_.socket);
  state_.socket = nullptr;
}

// A signal during a wait for the terminal ends the session at once: no
// further line is sent, nothing is logged or recorded by the dialogue (the
// run reports the signal), and the result is 10004. The handlers are
// process-wide, so each case runs in a process of its own.
using DialogueSignalTest = DialogueTest;

TEST_F(DialogueSignalTest, SignalEndsTheWaitAndTheSession) {
  // This style starts the test binary anew for the child, which is needed because the peer and the
  // sender use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* address;
    std::vector<PeerStep> script;
  };
  // The two scripts hold the session in different waits: before anything was sent, and after the
  // login with the first of two entries on its way.
  const Case cases[] = {
      {"waiting for the greeting", "127.0.59.1", {peerPause(5000)}},
      {"waiting for an entry's reply", "127.0.59.2",
       acceptingLogin() + std::vector<PeerStep>{peerReadLine(), peerPause(5000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parent cannot see the child's objects, so the child checks everything itself and reports
    // through its exit code. The time-out is 20 seconds and the session must end within five, so a
    // wait that merely ran out would fail. The absence of "StoNr2" from the log shows that the
    // second entry was not started.
    EXPECT_EXIT(
        {
          installInterruptHandlers();
          addEntry("STRING", "StoNr1", "4711");
          addEntry("STRING", "StoNr2", "12");
          connect(c.address, c.script, 20);
          std::thread sender([] {
            // Gives the session time to reach the wait in question; for the second case the whole
            // login has to be finished by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(::getpid(), SIGTERM);
          });
          const auto started = std::chrono::steady_clock::now();
          const int32_t r = dialogue_.runTerminalSession(state_);
          const auto took = std::chrono::steady_clock::now() - started;
          sender.join();
          const std::string log = logText();
          const bool quiet = log.find("Socket-Error") == std::string::npos &&
                             log.find("Anmeldung") == std::string::npos &&
                             log.find("StoNr2") == std::string::npos;
          ::_exit(r == wsa::kInterrupted && database_.writes.empty() && quiet &&
                          took < std::chrono::seconds(5)
                      ? 0
                      : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(ReplyCode, ReadLikeAtoi) {
  // Blanks and tabs are skipped only before the sign. In "- 5" no digit follows the sign directly,
  // so the result is 0.
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {{"200", 200}, {" 99", 99}, {"\t42", 42}, {"+7x", 7}, {"-1", -1},
               {"ERR", 0},   {"", 0},     {"- 5", 0},   {"20", 20}};
  for (const auto& c : cases) EXPECT_EQ(replyCodeNumber(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace ravlon
