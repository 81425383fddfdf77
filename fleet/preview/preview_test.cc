/*
 * Checks the lines and the clean flag a preview gives for single terminals, once for each driver
 * in the list at the end. SetUp fills a test database with kValues and puts a PreviewDatabase on
 * one open session. A test that needs a definition file writes it to its own directory before it
 * builds the FleetPreview, which keeps the definition it found at that moment. The last test looks
 * past the output, at what the previews left behind in the database.
 */
#include "fleet/preview/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "db/driver/db_driver.h"
#include "testing/db_test_support.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::Driver;
using ravlon::testing::TestDatabase;

// The values of each terminal, and a definition file that selects them.
constexpr const char* kValues =
    "create table KVSYSTEM.PREVIEW_VALUES (TrmNam varchar(255), V1 varchar(200), "
    "V2 varchar(200));"
    "insert into KVSYSTEM.PREVIEW_VALUES values ('t1', 'eins', 'zwei');"
    "insert into KVSYSTEM.PREVIEW_VALUES values ('t2', "
    "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx', "
    "'');"
    "insert into KVSYSTEM.KVS1140TRM (TrmNam, TrmDst, TrmDac) values ('t1', 10061, 0);"
    "insert into KVSYSTEM.KVS113STO (StoNum, StoSta) values (4711, 1);"
    "insert into KVSYSTEM.KVS113STO (StoNum, StoSta) values (12, 1);";

// Types and names are fixed at two each, so a statement that is to give entries must select two
// columns.
std::string definition(const std::string& statement) {
  return "[REGVAL]\r\nSQL001=" + statement +
         "\r\n[TYPE]\r\nTYP001=STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n";
}

class PreviewTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    // A skip or a failed assertion in SetUp keeps the test body from running, so no test meets a
    // null session_ or database_.
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
    ASSERT_EQ(db_->setup(kValues), 0);
    session_ = db_->session();
    ASSERT_TRUE(session_);
    // PreviewDatabase keeps a reference to the session, so a null one has to be ruled out first.
    database_ = std::make_unique<PreviewDatabase>(*session_);
  }

  // Writes the definition file with `statement` and previews `names`.
  std::string preview(const std::string& mode, const std::string& statement,
                      const std::vector<std::string>& names, std::vector<bool>* clean = nullptr) {
    // Each call overwrites the file, so one test can preview several statements in turn.
    EXPECT_TRUE(::ravlon::testing::writeFile(dir_.file("RAVLONISTRY." + db_->dbSystem() + ".INI"),
                                             definition(statement)));
    // A new FleetPreview for each call, built after the write: one from an earlier call would
    // still hold the earlier statement. The session beneath stays the same.
    FleetPreview fleet(*database_, mode, db_->dbSystem(), dir_.path());
    std::string out;
    for (const std::string& name : names) {
      bool ok = false;
      out += fleet.previewTerminal(name, ok);
      // Flags are appended in the order of `names`, never cleared: a vector passed to two calls
      // holds the flags of both.
      if (clean != nullptr) clean->push_back(ok);
    }
    return out;
  }

  bool onSqlite() const { return ::ravlon::testing::onSqlite(GetParam()); }

  ravlon::testing::TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<DbDriver> session_;
  // Declared after session_ and thus destroyed before it, as it refers to the session.
  std::unique_ptr<PreviewDatabase> database_;
};

TEST_P(PreviewTest, DefinitionFileIsReadOnceForTheWholePreview) {
  const std::string file = dir_.file("RAVLONISTRY." + db_->dbSystem() + ".INI");
  ASSERT_TRUE(::ravlon::testing::writeFile(
      file, definition("select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01")));
  // The definition is read here. The file written next has neither statement nor names, so a
  // second read could not give the entries expected below.
  FleetPreview fleet(*database_, "*GEN", db_->dbSystem(), dir_.path());
  // Changed after the preview began: every terminal still shows the file as
  // it was then, as one lookup would.
  ASSERT_TRUE(::ravlon::testing::writeFile(file, "[TYPE]\r\nTYP001=NUMBER,NUMBER\r\n"));
  bool clean = false;
  EXPECT_EQ(fleet.previewTerminal("t1", clean),
            "t1\tSTRING\tAlpha\teins\t37\n"
            "t1\tSTRING\tBeta\tzwei\t36\n");
  EXPECT_TRUE(clean);

  // A file that was missing when the preview began is looked for and
  // reported for each terminal, as the load does.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  // Built while the file is gone. It is back before the first terminal, so the entries below can
  // only come from a lookup made by previewTerminal.
  FleetPreview missing(*database_, "*GEN", db_->dbSystem(), dir_.path());
  ASSERT_TRUE(::ravlon::testing::writeFile(
      file, definition("select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01")));
  EXPECT_EQ(missing.previewTerminal("t1", clean),
            "t1\tSTRING\tAlpha\teins\t37\n"
            "t1\tSTRING\tBeta\tzwei\t36\n");
}

TEST_P(PreviewTest, EntriesOfEachTerminalWithTheirStepsAndMarks) {
  std::vector<bool> clean;
  // Three outcomes from kValues: t1 has two short values, t2 one that is too long and one that is
  // empty, t3 no row. The mode is in lower case here and in capitals in the other tests, so both
  // spellings have to work.
  const std::string out =
      preview("*gen", "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01",
              {"t1", "t2", "t3"}, &clean);
  EXPECT_EQ(out,
            "t1\tSTRING\tAlpha\teins\t37\n"
            "t1\tSTRING\tBeta\tzwei\t36\n"
            "t2\tSTRING\tAlpha\t"
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
            "\t119\trefused: too long\n"
            // An empty value goes out as "0".
            "t2\tSTRING\tBeta\t0\t33\n"
            "t3\tfailed: the value query found no row for this terminal (status 1403)\n");
  // One refused entry is enough to clear the flag: t2 counts as not clean although its Beta entry
  // could be sent.
  EXPECT_EQ(clean, (std::vector<bool>{true, false, false}));
}

TEST_P(PreviewTest, SiteNumbers) {
  bool clean = false;
  // No definition file is written in this test: the numbers come from KVSYSTEM.KVS113STO and the
  // names StoNr1, StoNr2 from their position.
  FleetPreview fleet(*database_, "*STO", db_->dbSystem(), dir_.path());
  // kValues inserts 4711 before 12, so the preview must sort and not follow the order of
  // insertion. These two sort alike as numbers and as text; the test does not tell which is used.
  EXPECT_EQ(fleet.previewTerminal("t1", clean),
            "t1\tSTRING\tStoNr1\t12\t36\nt1\tSTRING\tStoNr2\t4711\t37\n");
  EXPECT_TRUE(clean);
}

// Both previews run on the same session_. PostgreSQL refuses further statements in a failed
// transaction until it is rolled back, so the second preview succeeds only if the first terminal's
// transaction was ended.
TEST_P(PreviewTest, AFailingQueryIsNamedAndTheOthersGoOn) {
  std::vector<bool> clean;
  const std::string out =
      preview("*GEN", "select NoSuchColumn, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01",
              {"t1"}, &clean);
  // Only the start of the output is compared, up to the end of the first line; text after it is
  // allowed.
  EXPECT_EQ(out.rfind("t1\tfailed: unknown column or function: DbTabelle kann nicht geoeffnet "
                      "werden, Fehler : -904 (status -904)\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(clean, std::vector<bool>{false});
  // The session is fit for the next terminal.
  EXPECT_EQ(
      preview("*GEN", "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01", {"t1"}),
      "t1\tSTRING\tAlpha\teins\t37\nt1\tSTRING\tBeta\tzwei\t36\n");
}

TEST_P(PreviewTest, ANameTheLoadWouldRefuseIsNamedAsItWouldBe) {
  std::vector<bool> clean;
  // The control character must come out as the four visible characters \x1B, not as the raw byte.
  // In the literal the escape ends at `t` because that is no hex digit; a name going on with 0-9
  // or a-f would be drawn into it. The valid t1 comes last to show that refused names do not stop
  // the preview.
  const std::string out =
      preview("*GEN", "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01",
              {"\x1Bt1", std::string(256, 't'), "t1"}, &clean);
  EXPECT_EQ(out,
            "\\x1Bt1\tfailed: the load refuses the terminal name: Terminalname mit Steuerzeichen "
            "!!! (status 91)\n" +
                std::string(256, 't') +
                "\tfailed: the load refuses the terminal name: Terminalname zu lang !!! (status "
                "91)\n" +
                "t1\tSTRING\tAlpha\teins\t37\nt1\tSTRING\tBeta\tzwei\t36\n");
  EXPECT_EQ(clean, (std::vector<bool>{false, false, true}));
}

TEST_P(PreviewTest, EveryStatusIsGivenInWords) {
  const std::string select = "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01";
  // `file` is the whole definition file, since the cases vary its types as well as its statement;
  // `line` is what the output must begin with.
  struct Case {
    const char* name;
    std::string file;
    const char* line;
  };
  // The first case selects V1 and V2 but lists three types and two names, hence 2, 3 and 2 in its
  // message. The last case's line stops after the colon, which leaves the rest of that message
  // unchecked.
  const Case cases[] = {
      {"lists of unequal length",
       "[REGVAL]\r\nSQL001=" + select +
           "\r\n[TYPE]\r\nTYP001=STRING,STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n",
       "t1\tfailed: the entry lists differ in length: 2 values, 3 types, 2 names (status 91)\n"},
      {"a table that does not exist",
       "[REGVAL]\r\nSQL001=select V1 from KVSYSTEM.NO_SUCH_TABLE where TrmNam = "
       "$parm01\r\n[TYPE]\r\nTYP001=STRING\r\n[NAME]\r\nNAM001=Alpha\r\n",
       "t1\tfailed: table or view does not exist: DbTabelle kann nicht geoeffnet werden, Fehler : "
       "-942 (status -942)\n"},
      {"no types", "[REGVAL]\r\nSQL001=" + select + "\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n",
       "t1\tfailed: the definition file cannot be read or defines no statement, types or names: "},
  };
  const std::string file = dir_.file("RAVLONISTRY." + db_->dbSystem() + ".INI");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(::ravlon::testing::writeFile(file, c.file));
    // Built anew for each case, as an earlier one would go on with the definition of the case
    // before.
    FleetPreview fleet(*database_, "*GEN", db_->dbSystem(), dir_.path());
    // Starts as the opposite of what is expected, so a call that left the flag untouched would
    // fail the test.
    bool clean = true;
    const std::string out = fleet.previewTerminal("t1", clean);
    EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_FALSE(clean);
  }
}

TEST_P(PreviewTest, KeyLinesTheLoadsNeverReadMarkEveryTerminal) {
  // SQL02 for SQL002: the statement loses its condition, and every terminal
  // would get the first row's values.
  ASSERT_TRUE(::ravlon::testing::writeFile(
      dir_.file("RAVLONISTRY." + db_->dbSystem() + ".INI"),
      "[REGVAL]\r\nSQL001=select V1, V2 from KVSYSTEM.PREVIEW_VALUES\r\nSQL02=where TrmNam = "
      "$parm01\r\n[TYPE]\r\nTYP001=STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n"));
  FleetPreview fleet(*database_, "*GEN", db_->dbSystem(), dir_.path());
  const std::string file = "RAVLONISTRY." + db_->dbSystem() + ".INI";
  const std::string words = "line 3 of " + file +
                            ", SQL02 in [REGVAL], is never read: the list reads SQL001, SQL002, "
                            "... in turn";
  EXPECT_EQ(fleet.unreadLines(), std::vector<std::string>{words});
  for (const char* name : {"t1", "t2"}) {
    bool clean = true;
    const std::string out = fleet.previewTerminal(name, clean);
    // The warning is searched for anywhere in the output, so the terminal's entries may stand
    // beside it; the flag must be false all the same.
    EXPECT_NE(out.find(std::string(name) + "\twarning: " + words + "\n"), std::string::npos) << out;
    EXPECT_FALSE(clean) << name;
  }
  // The site numbers do not come from the file.
  FleetPreview sites(*database_, "*STO", db_->dbSystem(), dir_.path());
  // The faulty file is still in the directory, yet this mode has nothing to report about it.
  EXPECT_TRUE(sites.unreadLines().empty());
}

TEST_P(PreviewTest, TouchesNothing) {
  // On SQLite the whole database is one file, so comparing its bytes before and after shows any
  // change. On PostgreSQL the test instead creates objects whose use leaves a trace and queries
  // them at the end.
  const std::string before = onSqlite() ? ::ravlon::testing::readFile(db_->file()) : "";
  if (!onSqlite()) {
    ASSERT_EQ(db_->setup("create sequence KVSYSTEM.LOAD_NO;"
                         "create function KVSYSTEM.MARK(name text) returns text language sql as "
                         "$$ update KVSYSTEM.KVS1140TRM set TrmDac = 1 where TrmNam = name "
                         "returning 'x' $$;"),
              0);
  }
  preview("*GEN", "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01", {"t1"});
  // The empty statement does no harm, as the site numbers are not taken from the file.
  preview("*STO", "", {"t1"});
  if (onSqlite()) {
    EXPECT_EQ(::ravlon::testing::readFile(db_->file()), before);
    // Within a terminal's preview the session itself cannot write.
    ASSERT_EQ(database_->beginPreview(), 0);
    // Goes to the session directly, past PreviewDatabase and its refusals: the transaction itself
    // must turn the write down.
    EXPECT_NE(session_->executeFixed("update KVSYSTEM.KVS1140TRM set TrmDac = 1", {}), 0);
    database_->endPreview();
    return;
  }
  // A query that writes: a sequence, a row lock, a function that writes.
  const char* writing[] = {
      "select nextval('kvsystem.load_no'), V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01",
      "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01 for update",
      "select KVSYSTEM.MARK($parm01), V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01",
  };
  for (const char* statement : writing) {
    std::vector<bool> clean;
    // The exact line is compared: a writing query gets wording of its own, without a status, and
    // no entries are shown.
    EXPECT_EQ(preview("*GEN", statement, {"t1"}, &clean), "t1\tnot previewable: the query writes\n")
        << statement;
    EXPECT_EQ(clean, std::vector<bool>{false});
  }
  // Read on a fresh session, outside the one that previewed. PostgreSQL does not undo nextval on a
  // rollback, so a call would still show here. A new sequence has the same last_value before and
  // after its first call; is_called is what tells them apart.
  std::vector<QueryRow> rows;
  ASSERT_EQ(ravlon::testing::queryAll(
                *db_->session(),
                "select last_value, case when is_called then 1 else 0 end from KVSYSTEM.LOAD_NO",
                {}, rows),
            0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "0");  // never called
  ASSERT_EQ(ravlon::testing::queryAll(*db_->session(),
                                      "select TrmDst, TrmDac from KVSYSTEM.KVS1140TRM", {}, rows),
            0);
  // The single row is t1's from kValues. MARK would have set its TrmDac from 0 to 1.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "10061");
  EXPECT_EQ(rows[0][1], "0");
  // Within a terminal's preview the session itself cannot write.
  ASSERT_EQ(database_->beginPreview(), 0);
  EXPECT_NE(session_->executeFixed("update KVSYSTEM.KVS1140TRM set TrmDac = 1", {}), 0);
  database_->endPreview();
}

// GoogleTest builds the test names from driverName, so its results must be distinct and made of
// letters, digits and underscores. Drivers whose database is unavailable are skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(Drivers, PreviewTest,
                         ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kOdbcSqlite,
                                           Driver::kOdbcPostgres),
                         [](const auto& info) { return ravlon::testing::driverName(info.param); });

}  // namespace
}  // namespace ravlon::fleet
