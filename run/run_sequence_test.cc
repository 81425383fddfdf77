#include "run/run_sequence.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/test_doubles.h"
#include "db/test_doubles.h"
#include "entries/collect_entries.h"
#include "settings/entry_builder.h"
#include "terminal/socket_layer.h"
#include "terminal/terminal_session.h"
#include "terminal/terminal_socket.h"
#include "terminal/test_doubles.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

// ---- Test doubles ---------------------------------------------------------

// The run's clock stands at 5 March 2021, 09:04:03.
class FixedClock : public testing::FixedClock {
 public:
  // Day, month and hour have one digit here, so the expected texts also prove the zero padding:
  // the start line shows 05032021090403 (day first), the row stamps 20210305090403 (year first).
  FixedClock() : testing::FixedClock(2021, 3, 5, 9, 4, 3) {}
};

// Holds both secrets, so that a run gets past the secret checks unless a case replaces `values`.
class MapEnvironment : public testing::MapEnvironment {
 public:
  MapEnvironment()
      : testing::MapEnvironment(
            {{"RAVLON_SETTINGS_KEY", "ABCDEFG"}, {"RAVLON_TERMINAL_PASSWORD", "pw4terminal123"}}) {}
};

// Records every call in order, answers with the configured statuses.
class FakeDatabase : public testing::NullDatabase {
 public:
  std::vector<std::string> calls;
  int32_t connectResult = 0;
  int32_t markStartResult = 0;
  int32_t writeStatusResult = 0;
  int32_t markEndResult = 0;
  int32_t openSiteResult = 0;
  int32_t commitResult = 1;
  int32_t commitStatus = 0;                           // the last commit's status, when it failed
  std::deque<std::pair<int32_t, std::string>> sites;  // fetch results in order
  // A status the row still lacks (owedStatus), and the result of writing it.
  std::optional<int32_t> owed;
  int32_t writeOwedResult = 0;
  // The call ("connect", "start", "end", "commit") during which SIGTERM arrives.
  std::string signalIn;

  int32_t connectDatabase(RunState& state) override {
    calls.push_back("connect " + state.schema);
    signalDuring("connect");
    state.dbSystem = "SQLITE";
    return connectResult;
  }
  int32_t commitWork() override {
    calls.push_back("commit");
    signalDuring("commit");
    return commitResult;
  }
  int32_t lastCommitStatus() const override { return commitStatus; }
  int32_t markLoadStart(std::string_view terminal, std::string_view stamp, std::string_view user,
                        std::string_view load, int16_t type) override {
    calls.push_back(join({"start", terminal, stamp, user, load, std::to_string(type)}));
    signalDuring("start");
    return markStartResult;
  }
  int32_t writeLoadStatus(std::string_view terminal, std::string_view stamp, int32_t status,
                          int16_t progress) override {
    calls.push_back(
        join({"status", terminal, stamp, std::to_string(status), std::to_string(progress)}));
    return writeStatusResult;
  }
  bool owedStatus(int32_t& status) const override {
    status = owed.value_or(0);
    return owed.has_value();
  }
  int32_t writeOwedStatus(std::string_view stamp) override {
    calls.push_back(join({"owed", stamp}));
    return writeOwedResult;
  }
  int32_t markLoadEnd(std::string_view terminal, std::string_view stamp) override {
    calls.push_back(join({"end", terminal, stamp}));
    signalDuring("end");
    return markEndResult;
  }
  int32_t openSiteQuery() override {
    calls.push_back("openSites");
    return openSiteResult;
  }
  int32_t fetchSite(std::string& site) override {
    if (sites.empty()) return ora::kNoData;
    auto [status, text] = sites.front();
    sites.pop_front();
    site = text;
    return status;
  }
  int32_t closeSiteQuery() override {
    calls.push_back("closeSites");
    return 0;
  }

 private:
  // An empty `signalIn` equals no call name, so by default nothing is raised. Without an installed
  // handler SIGTERM would end the whole test process, which is why only the child-process cases
  // set it.
  void signalDuring(const char* call) const {
    if (signalIn == call) ::raise(SIGTERM);
  }
  // Joins the parts with single spaces. An empty part after the first still gets its space, so an
  // empty argument shows up as two spaces in a row instead of vanishing.
  static std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  }
};

// Stands in for the builders of the *GEN entries. Its call list shows how far the collection got
// before a failing builder stopped it.
class FakeBuilder : public EntryBuilder {
 public:
  // The three lists have equal length by default, as the run demands; a case that sets `names` to
  // one item makes them unequal.
  std::vector<std::string> values{"v1", "v2"}, types{"T1", "T2"}, names{"N1", "N2"};
  int32_t valueResult = 0, typeResult = 0, nameResult = 0;
  std::vector<std::string> calls;

  int32_t buildValueList(RunState& state) override {
    return build("values", valueResult, values, state.entries.values);
  }
  int32_t buildTypeList(RunState& state) override {
    return build("types", typeResult, types, state.entries.types);
  }
  int32_t buildNameList(RunState& state) override {
    return build("names", nameResult, names, state.entries.names);
  }

 private:
  // A failing build returns before it appends, so the state gets no items from it. With an empty
  // `items` the list pointer stays as it was, and the run has to take that as a list of length 0.
  int32_t build(const char* name, int32_t result, const std::vector<std::string>& items,
                StringList*& list) {
    calls.push_back(name);
    if (result != 0) return result;
    for (const std::string& item : items) append(list, item);
    return 0;
  }
};

// A socket layer that never touches the network: every call answers as set.
class FakeSocketLayer : public testing::NullSocketLayer {
 public:
  int32_t startupResult = 0;
  int32_t resolveResult = 0;
  // The code 10035 stands for a connect still under way: the link then waits, and takes its
  // outcome from `waitResult` and, once the wait reports ready, from `pendingResult`. Any other
  // non-zero code is the link error itself.
  int32_t connectResult = 0;  // 0: connected at once
  int32_t pendingResult = 0;
  int waitResult = 1;
  std::vector<std::string> calls;

  int32_t startup() override { return startupResult; }
  // The address arrives in network byte order, as in_addr holds it, but the port in host order;
  // that is why the port can be printed directly as 5010.
  int32_t connect(int, uint32_t address, uint16_t port) override {
    in_addr a{address};
    calls.push_back("connect " + std::string(inet_ntoa(a)) + ":" + std::to_string(port));
    return connectResult;
  }
  int wait(int, WaitFor, int64_t, int32_t&) override { return waitResult; }
  int32_t pendingError(int) override { return pendingResult; }
  int32_t close(int) override {
    calls.push_back("close");
    return 0;
  }
  int32_t resolve(const std::string& name, uint32_t& address) override {
    calls.push_back("resolve " + name);
    if (resolveResult == 0) address = htonl(0x7F000001);
    return resolveResult;
  }
  // inet_addr returns its all-ones error value for a text such as "terminal-7", and this sends the
  // link on to resolve the name.
  uint32_t parseDotted(const std::string& text) override { return inet_addr(text.c_str()); }
};

// Takes the place of the dialogue with the terminal. The reply is stored even when the signal
// arrives, so an interrupted dialogue still prints "200 OK" as its result line.
class FakeSession : public TerminalSession {
 public:
  std::string reply = "200 OK";
  int calls = 0;
  bool sawEntries = false;
  bool signalDuring = false;  // SIGTERM arrives during the dialogue
  int32_t runTerminalSession(RunState& state) override {
    ++calls;
    if (signalDuring) ::raise(SIGTERM);
    // The entries must be looked at during the call, because runLoad clears the lists before it
    // returns.
    sawEntries = itemCount(state.entries.values) > 0;
    state.lastReply = reply;
    return 0;
  }
};

// ---- Fixture --------------------------------------------------------------

constexpr const char* kBanner =
    "\r\n\r\n========================================>\r\nStart : 05032021090403\r\n";

// One run with doubles of its own; the table-driven cases make one per case.
struct Harness {
  testing::TempDir dir;
  RunLog log{dir.file("RavlonLog.txt"), dir.file("RavlonLog.bak")};
  testing::StringConsole console;
  FixedClock clock;
  Timestamper time{clock};
  MapEnvironment env;
  FakeDatabase database;
  FakeBuilder builder;
  FakeSocketLayer sockets;
  FakeSession session;
  RunDependencies deps{log, console, time, env, database, builder, sockets, session};
  RunState state;

  int32_t run(std::vector<std::string> args) { return runLoad(args, state, deps); }
  // Reads the raw bytes of the file, in which line ends are CR LF, although the texts given to the
  // log use plain line feeds.
  std::string logText() const { return testing::readFile(log.logPath()); }
  // The log as it stands after the banner and start line of the run.
  std::string logAfterStart() const {
    const std::string text = logText();
    const std::string start = kBanner;
    // EXPECT_EQ and not ASSERT_EQ, because the ASSERT macros return without a value and so need a
    // void function. The run therefore goes on after a mismatch, and the size check below keeps
    // substr from throwing on a log shorter than the banner.
    EXPECT_EQ(text.substr(0, start.size()), start);
    return text.size() >= start.size() ? text.substr(start.size()) : text;
  }
};

// Inherits the Harness, so a test with a single run uses `run`, `database` and the rest as its own
// members. Tests that need several runs create separate Harness objects.
class RunSequenceTest : public ::testing::Test, protected Harness {};

// ---- Command line ---------------------------------------------------------

TEST_F(RunSequenceTest, ArgumentErrorsEndWith91BeforeTheDatabase) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string console;
    std::string log;
  };
  const std::string longUser(51, 'u');
  const std::string longTerminal(256, 't');
  const Case cases[] = {
      {"no arguments", {}, "fehlender Parameter\n", "falsche Parameteranzahl --> Abbruch\r\n"},
      {"two arguments",
       {"user", "T1"},
       "fehlender Parameter\n",
       "falsche Parameteranzahl --> Abbruch\r\n"},
      {"user name of 51",
       {longUser, "T1", "*STO"},
       "Benutzername zu lang !!!\n",
       "Benutzername zu lang --> Abbruch\r\n"},
      {"terminal name of 256",
       {"user", longTerminal, "*STO"},
       "Terminalname zu lang !!!\n",
       "Terminalname zu lang --> Abbruch\r\n"},
      {"user name with a line feed",
       {"us\ner", "T1", "*STO"},
       "Benutzername mit Steuerzeichen !!!\n",
       "Benutzername mit Steuerzeichen --> Abbruch\r\n"},
      {"terminal name with CR LF",
       {"user", "T1\r\nStart : forged", "*STO"},
       "Terminalname mit Steuerzeichen !!!\n",
       "Terminalname mit Steuerzeichen --> Abbruch\r\n"},
      {"terminal name with DEL",
       {"user", "T1\x7F", "*STO"},
       "Terminalname mit Steuerzeichen !!!\n",
       "Terminalname mit Steuerzeichen --> Abbruch\r\n"},
      {"user name with a C1 control typed in UTF-8 (U+009B)",
       {"user\xC2\x9B"
        "2J",
        "T1", "*STO"},
       "Benutzername mit Steuerzeichen !!!\n",
       "Benutzername mit Steuerzeichen --> Abbruch\r\n"},
      {"terminal name with a C1 control in Latin-1 (0x85)",
       {"user", "T1\x85", "*STO"},
       "Terminalname mit Steuerzeichen !!!\n",
       "Terminalname mit Steuerzeichen --> Abbruch\r\n"},
      {"over-long user name is refused for its length first",
       {longUser + "\n", "T1", "*STO"},
       "Benutzername zu lang !!!\n",
       "Benutzername zu lang --> Abbruch\r\n"},
      {"user name with a character outside Latin-1",
       {"\xE2\x82\xAC-user", "T1", "*STO"},
       "Benutzername mit Zeichen au\xDF"
       "erhalb Latin-1 !!!\n",
       "Benutzername mit Zeichen au\xDF"
       "erhalb Latin-1 --> Abbruch\r\n"},
      {"user name with a byte-order mark (U+FEFF)",
       {"\xEF\xBB\xBFuser", "T1", "*STO"},
       "Benutzername mit Zeichen au\xDF"
       "erhalb Latin-1 !!!\n",
       "Benutzername mit Zeichen au\xDF"
       "erhalb Latin-1 --> Abbruch\r\n"},
      {"terminal name with a decomposed umlaut",
       {"user", "Mu\xCC\x88hle", "*STO"},
       "Terminalname mit Zeichen au\xDF"
       "erhalb Latin-1 !!!\n",
       "Terminalname mit Zeichen au\xDF"
       "erhalb Latin-1 --> Abbruch\r\n"},
      {"51 umlauts in UTF-8",
       {[] {
          std::string s;
          for (int i = 0; i < 51; ++i) s += "\xC3\xBC";
          return s;
        }(),
        "T1", "*STO"},
       "Benutzername zu lang !!!\n",
       "Benutzername zu lang --> Abbruch\r\n"},
      {"mode of five",
       {"user", "T1", "*STOX"},
       "falscher Modus !!!\n",
       "falscher Modus --> Abbruch\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    EXPECT_EQ(h.run(c.args), 91);
    EXPECT_EQ(h.console.text(), c.console);
    EXPECT_EQ(h.logText(), kBanner + c.log);
    EXPECT_TRUE(h.database.calls.empty());
  }
}

// The name of 255 letters is no dotted address, and the resolver is set to fail, so the run ends
// on the error path. Its status is still 0: a terminal that can't be reached is recorded in the
// database, not returned.
TEST_F(RunSequenceTest, LongestArgumentsAreAccepted) {
  const std::string user(50, 'u');
  const std::string terminal(255, 't');
  sockets.resolveResult = 11001;
  EXPECT_EQ(run({user, terminal, "*sto"}), 0);
  EXPECT_EQ(state.userName, user);
  EXPECT_EQ(state.terminalName, terminal);
  // Typed as "*sto": the mode is stored in upper case, so the later choice of entries need not
  // care how it was typed.
  EXPECT_EQ(state.mode, "*STO");
}

TEST_F(RunSequenceTest, UtfEightNamesAreTakenInLatin1) {
  struct Case {
    std::string arg;
    std::string stored;
  };
  std::string umlauts50;
  for (int i = 0; i < 50; ++i) umlauts50 += "\xC3\xBC";
  // In "M\xFCller" the byte FC can't begin a UTF-8 character, so the conversion leaves the bytes
  // as they are, and both spellings end up as the same stored name.
  const Case cases[] = {
      {"M\xC3\xBCller", "M\xFCller"},        // typed in a UTF-8 shell
      {"M\xFCller", "M\xFCller"},            // a Latin-1 caller: no UTF-8
      {umlauts50, std::string(50, '\xFC')},  // 100 bytes, 50 characters
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Harness h;
    h.sockets.resolveResult = 11001;
    // Passes the same text as user and as terminal, since both go through the same check and must
    // be stored alike.
    EXPECT_EQ(h.run({c.arg, c.arg, "*STO"}), 0);
    EXPECT_EQ(h.state.userName, c.stored);
    EXPECT_EQ(h.state.terminalName, c.stored);
  }
}

// "*ABC" has four characters and so passes the length check on the arguments; only the collection
// of the entries finds that no such mode exists. By then the session is open, but no start mark
// has been written.
TEST_F(RunSequenceTest, UnknownModeIsRefusedAfterTheConnection) {
  EXPECT_EQ(run({"user", "10.1.2.3", "*ABC"}), 91);
  EXPECT_EQ(console.text(), "falscher Modus !!!\n");
  EXPECT_EQ(logAfterStart(), "falscher Modus --> Abbruch\r\n");
  EXPECT_EQ(database.calls, std::vector<std::string>{"connect Kvsystem"});
}

TEST_F(RunSequenceTest, DebugSwitchInAnyCaseOtherTextsIgnored) {
  struct Case {
    std::vector<std::string> args;
    bool verbose;
  };
  // The switch is compared in upper case and only as the fourth argument: "/d" becomes "/D" and
  // counts, "-d" becomes "-D" and is ignored without an error, and so is a fifth argument.
  const Case cases[] = {
      {{"u", "10.1.2.3", "*sto", "/d"}, true},
      {{"u", "10.1.2.3", "*sto", "/D", "extra"}, true},
      {{"u", "10.1.2.3", "*sto", "-d"}, false},
      {{"u", "10.1.2.3", "*sto"}, false},
  };
  for (const Case& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), 0);
    EXPECT_EQ(h.state.verbose, c.verbose);
    EXPECT_EQ(h.console.text(), c.verbose ? "DbConnect\nStart Socket\n\n200 OK\n" : "200 OK\n");
  }
}

TEST_F(RunSequenceTest, MissingOrRefusedSecretsEndWith91BeforeTheDatabase) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string console;
    std::string log;
  };
  // The file lives in the directory of the fixture, not of a case's Harness, so it outlasts the
  // loop.
  const std::string refusedFile = dir.file("open-key");
  // An ASSERT, because without the file the last case would fail for a reason other than the
  // file's mode.
  ASSERT_TRUE(testing::writeFile(refusedFile, "ABCDEFG\n"));
  ::chmod(refusedFile.c_str(), 0644);
  // The settings key is read before the password, so the case about the password has to supply a
  // valid key to get that far. An empty value counts as not set. When the secret comes from a
  // file, the message names the variable with _FILE at its end.
  const Case cases[] = {
      {"no settings key",
       {{"RAVLON_TERMINAL_PASSWORD", "pw"}},
       "Einstellung RAVLON_SETTINGS_KEY fehlt\n",
       "Einstellung RAVLON_SETTINGS_KEY fehlt --> Abbruch\r\n"},
      {"empty password",
       {{"RAVLON_SETTINGS_KEY", "ABCDEFG"}, {"RAVLON_TERMINAL_PASSWORD", ""}},
       "Einstellung RAVLON_TERMINAL_PASSWORD fehlt\n",
       "Einstellung RAVLON_TERMINAL_PASSWORD fehlt --> Abbruch\r\n"},
      {"key file open to others",
       {{"RAVLON_SETTINGS_KEY_FILE", refusedFile}, {"RAVLON_TERMINAL_PASSWORD", "pw"}},
       "Einstellung RAVLON_SETTINGS_KEY_FILE: Datei ist f\xFCr Gruppe oder andere zug\xE4nglich\n",
       "Einstellung RAVLON_SETTINGS_KEY_FILE: Datei ist f\xFCr Gruppe oder andere zug\xE4nglich"
       " --> Abbruch\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Replaces the whole map, so a default secret that the case leaves out is gone as well.
    h.env.values = c.env;
    EXPECT_EQ(h.run({"u", "T1", "*STO"}), 91);
    EXPECT_EQ(h.console.text(), c.console);
    EXPECT_EQ(h.logText(), kBanner + c.log);
    EXPECT_TRUE(h.database.calls.empty());
    // The value of the key must not reach the log, even in a run that ends while reading the
    // secrets.
    EXPECT_EQ(h.logText().find("ABCDEFG"), std::string::npos);
  }
}

// ---- Signals --------------------------------------------------------------

// SIGTERM at each stage of the run. The handlers are process-wide, so each
// case runs in a process of its own and reports a difference on stderr.
TEST(RunSignalTest, SignalEndsTheRunByItsStage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::string signalIn;  // a database call, or "session"
    int32_t markStartResult;
    std::vector<std::string> calls;
    std::string log;
    std::string console;
  };
  const std::string start = "start 10.1.2.3 20210305090403 u Registry 40";
  const std::string sites = "Standortnummern (*STO) :\r\n\r\n";
  const std::string interrupted =
      "Signal SIGTERM (15) erhalten, Laden abgebrochen\r\nSocket-Error : 10004\r\n"
      "Programm beendet\r\n";
  const std::vector<std::string> recorded = {"connect Kvsystem",
                                             "openSites",
                                             "closeSites",
                                             start,
                                             "status 10.1.2.3 20210305090403 10004 0",
                                             "end 10.1.2.3 20210305090403",
                                             "commit"};
  const Case cases[] = {
      {"before the start mark: nothing written",
       "connect",
       0,
       {"connect Kvsystem"},
       "Signal SIGTERM (15) erhalten --> Abbruch\r\n",
       ""},
      {"during a start mark that it cut short",
       "start",
       -54,
       {"connect Kvsystem", "openSites", "closeSites", start},
       sites + "Signal SIGTERM (15) erhalten --> Abbruch\r\n",
       ""},
      {"during the start mark: no link, 10004 recorded", "start", 0, recorded, sites + interrupted,
       "\n"},
      {"during the dialogue: 10004 recorded once", "session", 0, recorded, sites + interrupted,
       "200 OK\n"},
      {"during the end mark: logged, the load ended as usual",
       "end",
       0,
       {"connect Kvsystem", "openSites", "closeSites", start, "end 10.1.2.3 20210305090403",
        "commit"},
       sites + "Signal SIGTERM (15) erhalten beim Abschluss des Ladens\r\nProgramm beendet\r\n",
       "200 OK\n"},
      {"during the commit: the same",
       "commit",
       0,
       {"connect Kvsystem", "openSites", "closeSites", start, "end 10.1.2.3 20210305090403",
        "commit"},
       sites + "Signal SIGTERM (15) erhalten beim Abschluss des Ladens\r\nProgramm beendet\r\n",
       "200 OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          installInterruptHandlers();
          Harness h;
          h.database.signalIn = c.signalIn;
          h.database.markStartResult = c.markStartResult;
          h.session.signalDuring = c.signalIn == "session";
          const int32_t r = h.run({"u", "10.1.2.3", "*STO"});
          std::string differences;
          if (r != 128 + SIGTERM) differences += "status " + std::to_string(r) + "\n";
          if (h.database.calls != c.calls) {
            differences += "calls:";
            for (const std::string& call : h.database.calls) differences += " [" + call + "]";
            differences += "\n";
          }
          if (h.logAfterStart() != c.log) differences += "log: " + h.logAfterStart() + "\n";
          if (h.console.text() != c.console) differences += "console: " + h.console.text() + "\n";
          std::fputs(differences.c_str(), stderr);
          ::_exit(differences.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---- Database and entries -------------------------------------------------

TEST_F(RunSequenceTest, FailedConnectEndsWithTheDatabaseCode) {
  database.connectResult = -1017;
  EXPECT_EQ(run({"u", "T1", "*STO"}), -1017);
  EXPECT_EQ(logAfterStart(), "DbConnect-Fehler -1017   --> Abbruch\r\n");
  EXPECT_EQ(console.text(), "");  // the session prints its own message
  EXPECT_EQ(database.calls, std::vector<std::string>{"connect Kvsystem"});
  EXPECT_EQ(state.settingsKey.view(), "ABCDEFG");  // handed to the settings reader
}

TEST_F(RunSequenceTest, SiteNumbersBecomeEntries) {
  // Up to five characters a number is taken whole; from six on, its last five.
  database.sites = {{0, "0"},      {0, "99"},      {0, "4711"},
                    {0, "123456"}, {0, "1234567"}, {0, "123456789"}};
  state.mode = "*STO";
  CollectDependencies collect{log, console, database, builder};
  EXPECT_EQ(collectEntries(state, collect), 0);
  ASSERT_EQ(itemCount(state.entries.values), 5);
  const char* values[] = {"99", "4711", "23456", "34567", "56789"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(state.entries.types->items[i], "STRING");
    EXPECT_EQ(std::string(state.entries.names->items[i]), "StoNr" + std::to_string(i + 1));
    EXPECT_STREQ(state.entries.values->items[i], values[i]);
  }
  EXPECT_EQ(testing::readFile(log.logPath()), "Standortnummern (*STO) :\r\n\r\n");
  EXPECT_EQ(database.calls.back(), "closeSites");
}

TEST_F(RunSequenceTest, SiteQueryFailuresEndTheRunWithTheirCode) {
  struct Case {
    const char* name;
    int32_t openResult;
    std::deque<std::pair<int32_t, std::string>> sites;
    int32_t expected;
    std::string text;
  };
  // In the second case one site has already been read when the fetch fails; the partial list is
  // not loaded, and the run ends with the code of the fetch.
  const Case cases[] = {
      {"open fails",
       -942,
       {},
       -942,
       "Fehler beim \xD6"
       "ffnen Tab. Kvs113Sto: -942"},
      {"fetch fails", 0, {{0, "12"}, {-3113, ""}}, -3113, "Fehler Lesen aus Tab. Kvs113Sto: -3113"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.database.openSiteResult = c.openResult;
    h.database.sites = c.sites;
    EXPECT_EQ(h.run({"u", "T1", "*STO"}), c.expected);
    EXPECT_EQ(h.console.text(), c.text);  // no line end
    // The brackets matter: kBanner and the literal are both plain char pointers, which can't be
    // added, so the literal has to join the std::string first.
    EXPECT_EQ(h.logText(), kBanner + ("Standortnummern (*STO) :\r\n\r\n" + c.text) + "\r\n");
    EXPECT_EQ(h.database.calls.back(), "openSites");  // left open, no start mark
  }
}

TEST_F(RunSequenceTest, NoSiteNumbersStillMarksAndLinks) {
  // The site queue is empty, so the first fetch already reports the end of the rows. That is no
  // error: the run goes on to the terminal with an empty list.
  EXPECT_EQ(run({"u", "10.1.2.3", "*STO"}), 0);
  EXPECT_EQ(session.calls, 1);
  EXPECT_FALSE(session.sawEntries);
}

TEST_F(RunSequenceTest, GeneralEntriesAndTheirFailures) {
  struct Case {
    const char* name;
    int32_t valueResult, typeResult, nameResult;
    std::vector<std::string> names;
    bool verbose;
    int32_t expected;
    std::vector<std::string> builderCalls;
    std::string console;
    std::string log;
  };
  const std::string kMissing = "\n FEHLENDER PARAMETER IN INI-DATEI !!\n";
  const std::string kHeading = "allgemeine Eintr\xE4ge (*GEN) :\r\n\r\n";
  const std::vector<std::string> all{"values", "types", "names"};
  // Two values against one name give 91. The log has the message in both unequal cases, the
  // console only with the debug switch. A builder's own code, such as 3 or -900, ends the run
  // unchanged, and the builders after it are not called.
  const Case cases[] = {
      {"equal lists", 0, 0, 0, {"N1", "N2"}, false, 0, all, "", kHeading},
      {"all empty", 0, 0, 0, {}, false, 0, all, "", kHeading},
      {"unequal, quiet",
       0,
       0,
       0,
       {"N1"},
       false,
       91,
       all,
       "",
       kHeading + "\r\n FEHLENDER PARAMETER IN INI-DATEI !!\r\n\r\n"},
      {"unequal, verbose",
       0,
       0,
       0,
       {"N1"},
       true,
       91,
       all,
       "DbConnect\n" + kMissing,
       kHeading + "\r\n FEHLENDER PARAMETER IN INI-DATEI !!\r\n\r\n"},
      {"no statement", 3, 0, 0, {"N1"}, false, 3, {"values"}, "", kHeading},
      {"query fails", -900, 0, 0, {"N1"}, false, -900, {"values"}, "", kHeading},
      {"no names", 0, 0, 3, {"N1"}, false, 3, all, "", kHeading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.builder.valueResult = c.valueResult;
    h.builder.typeResult = c.typeResult;
    h.builder.nameResult = c.nameResult;
    h.builder.names = c.names;
    // Empties the other two lists too, so that the case tests three equal lists of length 0 and
    // not a difference in length.
    if (c.names.empty()) h.builder.values = h.builder.types = {};
    std::vector<std::string> args{"u", "10.1.2.3", "*gen"};
    if (c.verbose) args.push_back("/D");
    EXPECT_EQ(h.run(args), c.expected);
    EXPECT_EQ(h.builder.calls, c.builderCalls);
    const std::string logText = h.logText();
    // A run refused here ends at once, so its whole output is known. A good run goes on to the
    // terminal, and only the beginning of its log belongs to this test.
    if (c.expected != 0) {
      EXPECT_EQ(h.console.text(), c.console);
      EXPECT_EQ(logText, kBanner + c.log);
      EXPECT_EQ(h.database.calls.size(), 1u);  // the connection only: the row is untouched
    } else {
      EXPECT_EQ(logText.substr(0, std::strlen(kBanner) + c.log.size()),
                std::string(kBanner) + c.log);
    }
  }
}

// ---- Terminal link and the end of the run ---------------------------------

TEST_F(RunSequenceTest, SuccessfulRunWritesStartEndAndCommit) {
  builder.values = {"v"};
  builder.types = {"T"};
  builder.names = {"N"};
  EXPECT_EQ(run({"schmidt", "10.1.2.3", "*GEN"}), 0);
  // Exactly one close, after the session: the run releases the connection it opened.
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"connect 10.1.2.3:5010", "close"}));
  // There is no "status" call in the list, because runLoad itself writes a load status only on the
  // error path.
  EXPECT_EQ(database.calls,
            (std::vector<std::string>{"connect Kvsystem",
                                      "start 10.1.2.3 20210305090403 schmidt Registry 40",
                                      "end 10.1.2.3 20210305090403", "commit"}));
  EXPECT_TRUE(session.sawEntries);
  EXPECT_EQ(console.text(), "200 OK\n");
  EXPECT_EQ(logAfterStart(), "allgemeine Eintr\xE4ge (*GEN) :\r\n\r\nProgramm beendet\r\n");
  EXPECT_EQ(state.entries.values, nullptr);  // released at the end
  EXPECT_EQ(state.socket, nullptr);
}

TEST_F(RunSequenceTest, ResultLineShowsWholeReplyOnlyFor200And250) {
  // Only the first three bytes decide, so "2001 x" counts as a 200 and is shown whole. Replies
  // shorter than three bytes keep their length and are not padded. In the last case four bytes are
  // cut to ESC, "[" and "2" before the escaping, which then makes the ESC four characters long.
  const std::pair<std::string, std::string> cases[] = {
      {"200 OK", "200 OK\n"},
      {"250 done here", "250 done here\n"},
      {"530 Login failed", "530\n"},
      {" 99", " 99\n"},
      {"", "\n"},
      {"20", "20\n"},
      {"2001 x", "2001 x\n"},
      {"200 a\r\nforged\x1B[2J", "200 a\\x0D\\x0Aforged\\x1B[2J\n"},
      {"\x1B[2J", "\\x1B[2\n"},  // the code cut to three bytes, then shown
  };
  for (const auto& [reply, line] : cases) {
    Harness h;
    h.session.reply = reply;
    // The status is 0 for "530 Login failed" too: the terminal's reply shows in the result line
    // and has no effect on the status.
    EXPECT_EQ(h.run({"u", "10.1.2.3", "*STO"}), 0);
    EXPECT_EQ(h.console.text(), line);
  }
}

TEST_F(RunSequenceTest, LinkFailuresTakeTheErrorPath) {
  struct Case {
    const char* name;
    std::string terminal;
    int32_t startup, resolve, connect, pending;
    int wait;
    int32_t code;
    std::string quietConsole;
    std::string verboseConsole;
    std::string log;
  };
  const Case cases[] = {
      {"name not found", "T1", 0, 11001, 0, 0, 1, 11001, "Terminal nicht gefunden!\n\n",
       "DbConnect\nTerminal nicht gefunden!\nSocket-Error: 11001\n\n", "Socket-Error : 11001\r\n"},
      {"refused", "10.1.2.3", 0, 0, 10035, 10061, 1, 10061, "\n",
       "DbConnect\nStart Socket\n\nSocketOpen-Error: 10061Socket-Error: 10061\n\n",
       "Socket-Error : 10061\r\n"},
      {"refused at once", "10.1.2.3", 0, 0, 10061, 0, 1, 10061, "\n",
       "DbConnect\nStart Socket\n\nSocketOpen-Error: 10061Socket-Error: 10061\n\n",
       "Socket-Error : 10061\r\n"},
      {"connect times out", "10.1.2.3", 0, 0, 10035, 0, 0, 10053, "\n",
       "DbConnect\nStart Socket\n\nSocketOpen-Error: 10053Socket-Error: 10053\n\n",
       "Socket-Error : 10053\r\n"},
      {"socket layer does not start", "10.1.2.3", 10091, 0, 0, 0, 1, 10091, "\n",
       "DbConnect\nSocket-Error: 10091\nSocket-Error: 10091\n\n",
       "Fehler beim Erzeugen Socket : 10091\r\nSocket-Error : 10091\r\n"},
  };
  for (bool verbose : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (verbose ? " verbose" : ""));
      // Each case starts the socket layer anew.
      testing::SocketLayerStartedScope notStarted(false);
      Harness h;
      h.sockets.startupResult = c.startup;
      h.sockets.resolveResult = c.resolve;
      h.sockets.connectResult = c.connect;
      h.sockets.pendingResult = c.pending;
      h.sockets.waitResult = c.wait;
      std::vector<std::string> args{"u", c.terminal, "*STO"};
      if (verbose) args.push_back("/D");
      EXPECT_EQ(h.run(args), 0);
      EXPECT_EQ(h.session.calls, 0);
      EXPECT_EQ(h.console.text(), verbose ? c.verboseConsole : c.quietConsole);
      EXPECT_EQ(h.logText(),
                kBanner + ("Standortnummern (*STO) :\r\n\r\n" + c.log) + "Programm beendet\r\n");
      EXPECT_EQ(h.database.calls,
                (std::vector<std::string>{
                    "connect Kvsystem", "openSites", "closeSites",
                    "start " + c.terminal + " 20210305090403 u Registry 40",
                    "status " + c.terminal + " 20210305090403 " + std::to_string(c.code) + " 0",
                    "end " + c.terminal + " 20210305090403", "commit"}));
    }
  }
}

TEST_F(RunSequenceTest, FailedRowWritesAreReportedAndTheRunGoesOn) {
  database.markStartResult = -942;
  database.writeStatusResult = -3113;
  database.markEndResult = 1403;  // a terminal without a row: the run ends with 0
  sockets.connectResult = 10061;
  EXPECT_EQ(run({"u", "10.1.2.3", "*STO", "/D"}), 0);
  EXPECT_EQ(console.text(),
            "DbConnect\n"
            "Schreiben in Tab Kvs1140Trm fehlgeschlagen, Error: -942\n"
            "Start Socket\n\nSocketOpen-Error: 10061Socket-Error: 10061\n"
            "Schreiben in Tab Kvs1140Trm fehlgeschlagen, Error: -3113\n"
            "\nSchreiben in Tab Kvs1140Trm fehlgeschlagen, Error: 1403\n"
            "\n");
  EXPECT_EQ(logAfterStart(),
            "Standortnummern (*STO) :\r\n\r\n"
            "Fehler Schreiben Kvs1140Trm : -942\r\n\r\n"
            "Socket-Error : 10061\r\n"
            "Fehler Schreiben Kvs1140Trm (Status) : -3113\r\n"
            "Fehler Schreiben Kvs1140Trm (Ende) : 1403\r\n"
            "Programm beendet\r\n");
  EXPECT_EQ(database.calls.back(), "commit");
}

TEST_F(RunSequenceTest, EndOfLoadThatIsNotDurableIsReportedAndSetsTheStatus) {
  struct Case {
    const char* name;
    int32_t markEnd, commitResult, commitStatus;
    int32_t status;
    std::string logLines;
    std::string console;
  };
  // A commit is tried even after a failed end mark, and the earlier code wins: -3113, not -3114. A
  // commit that fails with code 0 would look like success, so the status becomes -600, while the
  // log keeps the 0. The code 1403 is logged but leaves the status at 0.
  const Case cases[] = {
      {"end mark lost its session", -3113, 1, 0, -3113,
       "Fehler Schreiben Kvs1140Trm (Ende) : -3113\r\n",
       "Ende des Ladens nicht gespeichert, Fehler: -3113\n200 OK\n"},
      {"commit busy", 0, 0, -54, -54, "Fehler Commit : -54\r\n",
       "Ende des Ladens nicht gespeichert, Fehler: -54\n200 OK\n"},
      {"the first failure counts", -3113, 0, -3114, -3113,
       "Fehler Schreiben Kvs1140Trm (Ende) : -3113\r\nFehler Commit : -3114\r\n",
       "Ende des Ladens nicht gespeichert, Fehler: -3113\n200 OK\n"},
      {"commit failed without a code", 0, 0, 0, -600, "Fehler Commit : 0\r\n",
       "Ende des Ladens nicht gespeichert, Fehler: -600\n200 OK\n"},
      {"no row at the end is no failure", 1403, 1, 0, 0,
       "Fehler Schreiben Kvs1140Trm (Ende) : 1403\r\n", "200 OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.database.markEndResult = c.markEnd;
    h.database.commitResult = c.commitResult;
    h.database.commitStatus = c.commitStatus;
    EXPECT_EQ(h.run({"u", "10.1.2.3", "*STO"}), c.status);
    // The warning stands before the result line, so the terminal's "200 OK" is not the only thing
    // the caller reads.
    EXPECT_EQ(h.console.text(), c.console);
    EXPECT_EQ(h.logAfterStart(),
              "Standortnummern (*STO) :\r\n\r\n" + c.logLines + "Programm beendet\r\n");
  }
}

// A status that a lock kept out of the row once the row writes' shared lock
// bound was spent is written once more before the end mark; the log says
// whether it is now in the row.
TEST_F(RunSequenceTest, OwedStatusIsWrittenOnceMoreBeforeTheEndMark) {
  struct Case {
    const char* name;
    std::optional<int32_t> owed;
    int32_t writeResult;
    std::vector<std::string> endCalls;
    std::string logLines;
    std::string console;
  };
  const std::string owedCall = "owed 20210305090403";
  const std::string endCall = "end 10.1.2.3 20210305090403";
  const Case cases[] = {
      {"none owed", std::nullopt, 0, {endCall, "commit"}, "", ""},
      {"written",
       551,
       0,
       {owedCall, endCall, "commit"},
       "Status 551 in Kvs1140Trm nachgetragen\r\n",
       ""},
      {"refused again",
       551,
       -54,
       {owedCall, endCall, "commit"},
       "Fehler Schreiben Kvs1140Trm (Status) : -54\r\n",
       "Schreiben in Tab Kvs1140Trm fehlgeschlagen, Error: -54\n"},
      {"the row is gone",
       551,
       1403,
       {owedCall, endCall, "commit"},
       "",
       "Schreiben in Tab Kvs1140Trm fehlgeschlagen, Error: 1403\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.database.owed = c.owed;
    h.database.writeOwedResult = c.writeResult;
    EXPECT_EQ(h.run({"u", "10.1.2.3", "*STO", "/D"}), 0);
    const std::vector<std::string> tail(h.database.calls.end() - c.endCalls.size(),
                                        h.database.calls.end());
    EXPECT_EQ(tail, c.endCalls);
    EXPECT_EQ(h.database.calls.size(), 4 + c.endCalls.size());
    EXPECT_EQ(h.logAfterStart(),
              "Standortnummern (*STO) :\r\n\r\n" + c.logLines + "Programm beendet\r\n");
    EXPECT_EQ(h.console.text(), "DbConnect\nStart Socket\n\n" + c.console + "200 OK\n");
  }
}

TEST_F(RunSequenceTest, HostNameIsResolvedDottedAddressIsNot) {
  EXPECT_EQ(run({"u", "terminal-7", "*STO"}), 0);
  EXPECT_EQ(sockets.calls,
            (std::vector<std::string>{"resolve terminal-7", "connect 127.0.0.1:5010", "close"}));
  // A second Harness, because the fixture's socket layer already holds the calls of the first run.
  Harness dotted;
  EXPECT_EQ(dotted.run({"u", "10.9.8.7", "*STO"}), 0);
  EXPECT_EQ(dotted.sockets.calls, (std::vector<std::string>{"connect 10.9.8.7:5010", "close"}));
}

TEST(ExitCodeTest, LowEightBitsAndNeverZeroForAFailure) {
  // The code is the low byte of the status: 1403 is 5 * 256 + 123, and -942 ends in the byte 0x52,
  // which is 82. For 256 and -256 that byte is 0, which would read as success, so both give 255;
  // -1 gives 255 from its own low byte. These values hold for the build without _WIN32, where the
  // status is cut to eight bits.
  const std::pair<int32_t, int> cases[] = {{0, 0},      {91, 91},   {3, 3},      {1403, 123},
                                           {-942, 82},  {256, 255}, {-256, 255}, {-1, 255},
                                           {10061, 77}, {-1017, 7}};
  for (auto [status, code] : cases) EXPECT_EQ(exitCodeFor(status), code) << status;
}

}  // namespace
}  // namespace ravlon
