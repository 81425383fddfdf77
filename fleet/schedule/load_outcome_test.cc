/*
 * Checks the verdicts, reasons and code meanings on loads built by hand, so no process, terminal
 * or database is needed. Small helpers make a row or a load in a typical state, and the cases
 * change only what they are about. One table runs whole loads through judgeLoad and compares
 * verdict and full reason; a separate test looks at the passing flag, which that table does not
 * compare. The last tests go directly at the parsing of the connect line and at the wording of
 * exit codes and row statuses.
 */
#include "fleet/schedule/load_outcome.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "testing/fleet_test_names.h"

namespace ravlon::fleet {
namespace {

// Two calls with the same arguments build equal rows, which is how a case says that the load left
// its row alone. The status and the active flag are repeated in the columns, so a change of either
// shows there too; another stamp alone also makes the rows differ.
RowRead row(std::optional<int32_t> status, bool active, const char* stamp = "20261218102121") {
  RowRead r;
  r.found = true;
  r.loadStatus = status;
  r.active = active;
  r.columns = {std::string(stamp),
               std::string("admin"),
               std::string("Registry"),
               std::string("40"),
               std::string("0"),
               status ? std::optional<std::string>(std::to_string(*status)) : std::nullopt,
               std::string(active ? "1" : "0")};
  return r;
}

// Read without an error but not found, which judgeLoad takes as a lasting failure.
RowRead noRow() {
  return RowRead{};
}

// Only the query status is set, so `found` is unset as in noRow(). The two must still be judged
// differently: this one leaves a clean "200" load counted as loaded.
RowRead unreadable() {
  RowRead r;
  r.queryStatus = -3113;
  return r;
}

// Leaves both database statuses unset, even when the result line quotes one, because judgeLoad
// does not parse that line. Such a load is judged by its row or its exit code.
LoadTry exited(int code, const char* result, RowRead before, RowRead after) {
  LoadTry load;
  load.exited = true;
  load.exitCode = code;
  load.resultLine = result;
  load.before = std::move(before);
  load.after = std::move(after);
  return load;
}

struct JudgeCase {
  const char* what;
  LoadTry load;
  Verdict verdict;
  const char* reason;
};

// GoogleTest finds this overload through the namespace of JudgeCase, so it has to stay beside the
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) {
  *os << c.what;
}

class JudgeLoad : public ::testing::TestWithParam<JudgeCase> {};

// The reason is compared as a whole, so the order of its parts and their punctuation are fixed
// here as well.
TEST_P(JudgeLoad, GivesVerdictAndReason) {
  const Judgement judgement = judgeLoad(GetParam().load);
  EXPECT_EQ(judgement.verdict, GetParam().verdict);
  EXPECT_EQ(judgement.reason, GetParam().reason);
}

// SIGTERM stands for a stop asked for by the fleet, any other signal for an end the fleet had no
// part in. The exit code 0 left by exited() plays no role, as it is read only for a load that
// exited.
LoadTry killed(int signal) {
  LoadTry load = exited(0, "", row(std::nullopt, false, "20261218090000"), row(std::nullopt, true));
  load.exited = false;
  load.signal = signal;
  load.interrupted = signal == SIGTERM;
  return load;
}

// The exit code is the low 8 bits of the status, as the system would report it: -12516 gives 28
// and -1017 gives 7. The rows are equal and the code is not 0, so the row is passed over and the
// console status decides.
LoadTry turnedAway(int32_t status) {
  LoadTry load = exited(status & 0xFF, "", row(std::nullopt, false), row(std::nullopt, false));
  load.databaseStatus = status;
  load.consoleStatus = status;
  return load;
}

// Both flags are set because the fleet asks a load to stop before it kills it; killed() sets
// `interrupted` only for SIGTERM.
LoadTry killedAfterTheBound() {
  LoadTry load = killed(SIGKILL);
  load.interrupted = true;
  load.killed = true;
  return load;
}

// All other fields keep their defaults, as no process ever ran.
LoadTry notStarted() {
  LoadTry load;
  load.startError = ENOENT;
  return load;
}

// Covers each source that can decide the side: console status, row status, signal and exit code.
// It forms a suite of its own beside the parameterised one, which is registered under its prefix
// as Table/JudgeLoad.
TEST(JudgeLoad, PassingIsWhatMayBeTriedAgain) {
  EXPECT_TRUE(judgeLoad(turnedAway(-12541)).passing);
  EXPECT_TRUE(judgeLoad(turnedAway(-3113)).passing);
  EXPECT_TRUE(judgeLoad(exited(0, "", row(std::nullopt, false), row(10061, false))).passing);
  // A try within the second of the one before writes the same time stamp
  // and status: the row reads as unchanged, but a load that ran to its end
  // wrote it.
  EXPECT_TRUE(judgeLoad(exited(0, "", row(10061, false), row(10061, false))).passing);
  // Here `killed` is false: the signal did not come from the fleet, so the pass comes from the
  // table's entry for SIGKILL and not from the early return for the fleet's own stop.
  EXPECT_TRUE(judgeLoad(killed(SIGKILL)).passing);
  EXPECT_FALSE(judgeLoad(turnedAway(-1017)).passing);
  EXPECT_FALSE(judgeLoad(notStarted()).passing);
  // The session of a *GEN load lost while it fetched its values: exit 215
  // with no console line, and the fleet's own read lost as well.
  EXPECT_TRUE(judgeLoad(exited(215, "", row(std::nullopt, false), unreadable())).passing);
  // The terminal's own answer is tried again within the run, but does not
  // pass: it lasts when it is still there at the end.
  const Judgement refused = judgeLoad(exited(0, "Anmeldung an Term. fehlgeschlagen, Fehler 530530",
                                             row(std::nullopt, false), row(530, false)));
  EXPECT_EQ(refused.verdict, Verdict::kFailed);
  EXPECT_FALSE(refused.passing);
  // A network status can be lasting too: 10049 fails for good where 10061 passes, so the single
  // code decides and not its range.
  const Judgement address = judgeLoad(exited(0, "", row(std::nullopt, false), row(10049, false)));
  EXPECT_EQ(address.verdict, Verdict::kFailedForGood);
}

// The line may be followed by more output, end in CR LF or have no line end at all. A number with
// letters after it gives no status, rather than the -12 that could be read from its start.
TEST(DatabaseStatusOf, ReadsTheConnectLine) {
  struct Case {
    const char* output;
    std::optional<int32_t> status;
  } cases[] = {
      {"Datenbankverbindung fehlgeschlagen, Fehler: -12516\nDBSys   : POSTGRES\n", -12516},
      {"Datenbankverbindung fehlgeschlagen, Fehler: -1033\r\n", -1033},
      {"x\nDatenbankverbindung fehlgeschlagen, Fehler: -12541", -12541},
      {"Datenbankverbindung fehlgeschlagen, Fehler: \n", std::nullopt},
      {"Datenbankverbindung fehlgeschlagen, Fehler: -12x\n", std::nullopt},
      {"200 gespeichert\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(databaseStatusOf(c.output), c.status) << c.output;
}

// The expected reasons hold the full wording of the cause tables, so a changed text there has to
// be changed here too. Where the row is unchanged and the exit is not 0, the row still appears in
// the reason but does not decide: exit 3 with 10061 before and after fails for good by its exit
// code, although 10061 alone would pass. In the failed final commit the row did change but holds
// no status, so exit code 202 decides.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgeLoad,
    ::testing::Values(
        JudgeCase{"loaded",
                  exited(0, "200 gespeichert", row(10061, false), row(std::nullopt, false)),
                  Verdict::kLoaded, ""},
        JudgeCase{"wrong password: exit 0, the code in the row",
                  exited(0, "Anmeldung an Term. fehlgeschlagen, Fehler 530530",
                         row(std::nullopt, false), row(530, false)),
                  Verdict::kFailed,
                  "exit 0, result line \"Anmeldung an Term. fehlgeschlagen, Fehler 530530\", row "
                  "status 530 (the terminal refused the login)"},
        JudgeCase{"refused connection", exited(0, "", row(std::nullopt, false), row(10061, false)),
                  Verdict::kFailed,
                  "exit 0, result line \"\", row status 10061 (connection refused: nothing listens "
                  "on port 5010)"},
        JudgeCase{"200 but the row holds a status",
                  exited(0, "200 gespeichert", row(std::nullopt, false), row(551, false)),
                  Verdict::kFailed,
                  "exit 0, result line \"200 gespeichert\", row status 551 (the terminal's reply "
                  "code)"},
        JudgeCase{"200 but the row stayed active",
                  exited(0, "200 gespeichert", row(std::nullopt, false), row(std::nullopt, true)),
                  Verdict::kFailed, "exit 0, result line \"200 gespeichert\", row still active"},
        JudgeCase{"a failed final commit: non-zero exit after the start mark",
                  exited(202, "200 gespeichert", row(std::nullopt, false, "20261218090000"),
                         row(std::nullopt, true)),
                  Verdict::kFailed,
                  "exit 202 (lock or busy time-out (-54)), result line \"200 gespeichert\", row "
                  "still active"},
        JudgeCase{"database login refused: the row as it was",
                  exited(7, "Datenbankverbindung fehlgeschlagen, Fehler: -1017",
                         row(std::nullopt, false), row(std::nullopt, false)),
                  Verdict::kFailedForGood,
                  "exit 7 (database login refused: wrong user or password (-1017); or database "
                  "closed the connection "
                  "while connecting (-12537)), result line \"Datenbankverbindung "
                  "fehlgeschlagen, Fehler: -1017\""},
        JudgeCase{"too many sessions: tried again though the row is as it was", turnedAway(-12516),
                  Verdict::kFailed,
                  "exit 28 (the database takes no more sessions (-12516)), database status "
                  "-12516, result line \"\""},
        JudgeCase{"a lock time-out at the login is tried again", turnedAway(-54), Verdict::kFailed,
                  "exit 202 (lock or busy time-out (-54)), database status -54, result line "
                  "\"\""},
        JudgeCase{"a lasting database refusal is not", turnedAway(-1017), Verdict::kFailedForGood,
                  "exit 7 (database login refused: wrong user or password (-1017); or database "
                  "closed the connection while connecting (-12537)), database status -1017, "
                  "result line \"\""},
        JudgeCase{"killed after the stop bound", killedAfterTheBound(), Verdict::kFailed,
                  "interrupted, killed, row active, result line \"\""},
        JudgeCase{"no row: nothing to record a load in",
                  exited(0, "200 gespeichert", noRow(), noRow()), Verdict::kFailedForGood,
                  "exit 0, result line \"200 gespeichert\", no row in the terminal table"},
        JudgeCase{"the row could not be read afterwards: the load stands on its own",
                  exited(0, "200 gespeichert", row(std::nullopt, false), unreadable()),
                  Verdict::kLoaded, ""},
        JudgeCase{"a failed load whose row could not be read: judged by its exit code",
                  exited(91, "", row(std::nullopt, false), unreadable()), Verdict::kFailedForGood,
                  "exit 91 (command line, secret or mode refused, or entry lists of unequal "
                  "length), result line \"\", row not read (status -3113)"},
        JudgeCase{"a status left by an earlier load says nothing of this one",
                  exited(3, "", row(10061, false), row(10061, false)), Verdict::kFailedForGood,
                  "exit 3 (the definition file cannot be read or defines no statement, types or "
                  "names; or no database server listening (-12541)), result line \"\", row "
                  "status 10061 (connection refused: nothing listens on port 5010)"},
        JudgeCase{"ended by the fleet's SIGTERM", killed(SIGTERM), Verdict::kFailed,
                  "interrupted, killed by signal 15 (SIGTERM), result line \"\", row still "
                  "active"},
        JudgeCase{"crashed", killed(SIGSEGV), Verdict::kFailedForGood,
                  "killed by signal 11 (SIGSEGV), result line \"\", row still active"},
        JudgeCase{"could not be started", notStarted(), Verdict::kFailedForGood,
                  "ravlon-load could not be started: No such file or directory"}),
    [](const auto& info) { return testName(info.index, info.param.what); });

// Codes meet because only 8 bits are left: 1403 - 5 * 256 and -1157 + 5 * 256 are both 123, and
// -1406 + 6 * 256 is 130, the same as 128 + 2 for SIGINT. The tool's own causes come first, then
// the database's, then signals. An unknown code gives an empty text.
TEST(ExitCodeMeaning, NamesEveryCauseOfACode) {
  EXPECT_EQ(exitCodeMeaning(91),
            "command line, secret or mode refused, or entry lists of unequal length");
  EXPECT_EQ(exitCodeMeaning(3),
            "the definition file cannot be read or defines no statement, types or names; or no "
            "database server listening (-12541)");
  EXPECT_EQ(exitCodeMeaning(123), "no row (1403); or file is not a database (-1157)");
  EXPECT_EQ(exitCodeMeaning(143), "ended by SIGTERM");
  EXPECT_EQ(exitCodeMeaning(130), "value longer than its field (-1406); or ended by SIGINT");
  EXPECT_EQ(exitCodeMeaning(42), "");
}

// Real-time signals are named by their distance from SIGRTMIN. The names are built at run time,
// since the C library may fix SIGRTMIN and SIGRTMAX only then.
TEST(ExitCodeMeaning, NamesEverySignalTheLoadEndsOn) {
  const struct {
    int signal;
    std::string name;
  } cases[] = {
      {SIGHUP, "SIGHUP"},
      {SIGINT, "SIGINT"},
      {SIGQUIT, "SIGQUIT"},
      {SIGALRM, "SIGALRM"},
      {SIGTERM, "SIGTERM"},
      {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},
      {SIGXCPU, "SIGXCPU"},
      {SIGPROF, "SIGPROF"},
      {SIGVTALRM, "SIGVTALRM"},
      {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},
      {SIGSTKFLT, "SIGSTKFLT"},
      {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 1, "SIGRTMIN+1"},
      {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string meaning = exitCodeMeaning(128 + c.signal);
    // Last, after a database cause that shares the code.
    const std::string named = "ended by " + c.name;
    // Matching the end of the text, not just any part, keeps "SIGRTMIN" from being accepted where
    // "SIGRTMIN+1" was given.
    EXPECT_TRUE(meaning == named || meaning.ends_with("; or " + named)) << meaning;
  }
  // A signal the load does not end on cleanly gives no exit code of its own.
  for (int fault : {SIGSEGV, SIGKILL, SIGABRT}) {
    // Only the words "ended by" are ruled out; the text need not be empty, as a database cause may
    // share the code.
    EXPECT_EQ(exitCodeMeaning(128 + fault).find("ended by"), std::string::npos) << fault;
  }
}

// One status for each way through the look-up: 10004 is in the table, 552 falls in the range of
// reply codes, 20013 has its offset taken off, and 7 matches nothing.
TEST(RowStatusMeaning, KnownCodesAndFamilies) {
  EXPECT_EQ(rowStatusMeaning(10004), "interrupted");
  EXPECT_EQ(rowStatusMeaning(552), "the terminal's reply code");
  EXPECT_EQ(rowStatusMeaning(20013), "system error 13");
  EXPECT_EQ(rowStatusMeaning(7), "");
}

}  // namespace
}  // namespace ravlon::fleet
