#include "fleet/preview/preview_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/oracle_status.h"
#include "testing/db_test_support.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::Driver;
using ravlon::testing::TestDatabase;

// A terminal's values, none for "none..." names; the terminal "bad" makes
// the query fail on its row alone (abs of the smallest 64-bit integer), and
// "lost" ends its own session (PostgreSQL).
const std::vector<std::string> kStatement = {
    "select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01 and",
    "(case when TrmNam = 'bad' then abs(length(TrmNam) - 9223372036854775807 - 4) else 1 end) = 1"};

// The definition file of the statement in `pieces`, one key a piece.
std::string definition(const std::vector<std::string>& pieces) {
  std::string text = "[REGVAL]\r\n";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    text += "SQL00" + std::to_string(i + 1) + "=" + pieces[i] + "\r\n";
  }
  return text + "[TYPE]\r\nTYP001=STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n";
}

class PreviewRunTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
  }

  // Makes the values of `names` (all but "none..." and "bad") and the
  // definition file of `statement`; returns the preview's definition.
  std::shared_ptr<const PreviewDefinition> install(const std::vector<std::string>& names,
                                                   const std::vector<std::string>& statement) {
    std::string sql =
        "create table KVSYSTEM.PREVIEW_VALUES (TrmNam varchar(255), V1 varchar(200), V2 "
        "varchar(200));";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].rfind("none", 0) == 0) continue;
      sql += "insert into KVSYSTEM.PREVIEW_VALUES values ('" + names[i] + "', 'v" +
             std::to_string(i) + "', '" + (i % 5 == 0 ? std::string(90, 'x') : "ok") + "');";
    }
    EXPECT_EQ(db_->setup(sql), 0);
    EXPECT_TRUE(::ravlon::testing::writeFile(dir_.file("RAVLONISTRY." + db_->dbSystem() + ".INI"),
                                             definition(statement)));
    return readPreviewDefinition("*GEN", db_->dbSystem(), dir_.path());
  }

  // The preview of `names` on one session, terminal after terminal.
  std::string serial(const std::shared_ptr<const PreviewDefinition>& definition,
                     const std::vector<std::string>& names, std::size_t* clean) {
    std::unique_ptr<DbDriver> session = db_->session();
    EXPECT_TRUE(session);
    PreviewDatabase database(*session);
    FleetPreview preview(database, definition);
    std::string out;
    *clean = 0;
    for (const std::string& name : names) {
      bool ok = false;
      out += preview.previewTerminal(name, ok);
      if (ok) ++*clean;
    }
    return out;
  }

  // The preview of `names` on up to `sessions` sessions; `opened` counts the
  // sessions opened besides the first. A `slowReader` takes its time over
  // the first terminal's lines, as a full pipe would; `slowOpen` over
  // opening each further session.
  std::string parallel(const std::shared_ptr<const PreviewDefinition>& definition,
                       const std::vector<std::string>& names, std::size_t sessions,
                       PreviewTotals& totals, int* opened = nullptr, bool slowReader = false,
                       bool slowOpen = false) {
    std::unique_ptr<DbDriver> first = db_->session();
    EXPECT_TRUE(first);
    std::atomic<int> opens{0};
    std::string out;
    totals = previewInOrder(
        names, definition, *first, sessions,
        [&]() -> std::unique_ptr<DbDriver> {
          ++opens;
          if (slowOpen) std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return db_->session();
        },
        [&](const std::string& lines) {
          if (slowReader && out.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          out += lines;
        });
    if (opened != nullptr) *opened = opens;
    return out;
  }

  ravlon::testing::TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

TEST_P(PreviewRunTest, OnSeveralSessionsTheLinesAreThoseOfOneInListOrder) {
  // More terminals than the sessions may be ahead, with every outcome among
  // them: entries (one of them too long), no row (1403), a name the load
  // refuses (91), and a query that fails in the middle of the list.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const char* head = i == 150 ? "bad" : i % 7 == 3 ? "none" : i % 11 == 4 ? "\x1Bt" : "t";
    std::string name = head;
    if (i != 150) name += std::to_string(i);
    names.push_back(std::move(name));
  }
  const auto definition = install(names, kStatement);
  std::size_t clean = 0;
  const std::string one = serial(definition, names, &clean);
  // Every outcome is there.
  for (const std::string& line :
       {std::string("t1\tSTRING\tAlpha\tv1\t"), std::string("none3\tfailed: "),
        std::string("\\x1Bt4\tfailed: "), std::string("\nbad\tfailed: "),
        std::string("(status 1403)\n"), std::string("(status 91)\n"),
        std::string("\trefused: too long\n")}) {
    EXPECT_NE(one.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(one.find("bad\tfailed: the value query found no row"), std::string::npos);
  for (const std::size_t sessions : {2u, 3u}) {
    SCOPED_TRACE(sessions);
    PreviewTotals totals;
    int opened = 0;
    EXPECT_EQ(parallel(definition, names, sessions, totals, &opened, true), one);
    EXPECT_EQ(totals.previewed, names.size());
    EXPECT_EQ(totals.clean, clean);
    // Every session besides the first is opened, and no more.
    EXPECT_EQ(opened, static_cast<int>(sessions) - 1);
    EXPECT_EQ(totals.sessions, sessions);
  }
}

TEST_P(PreviewRunTest, NeverMoreSessionsThanTerminalsOrThanAllowed) {
  const std::vector<std::string> names = {"t1", "t2"};
  const auto definition = install(names, kStatement);
  struct Case {
    std::size_t sessions;
    int opened;  // besides the first
  };
  const Case cases[] = {{0, 0}, {1, 0}, {8, 1}};
  std::size_t clean = 0;
  const std::string one = serial(definition, names, &clean);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sessions);
    PreviewTotals totals;
    int opened = -1;
    EXPECT_EQ(parallel(definition, names, c.sessions, totals, &opened), one);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(totals.sessions, static_cast<std::size_t>(c.opened) + 1);
  }
}

TEST_P(PreviewRunTest, ASessionThatCannotBeOpenedLeavesTheOthersAtWork) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(std::string("t").append(std::to_string(i)));
  const auto definition = install(names, kStatement);
  std::size_t clean = 0;
  const std::string one = serial(definition, names, &clean);
  std::unique_ptr<DbDriver> first = db_->session();
  ASSERT_TRUE(first);
  std::string out;
  const PreviewTotals totals = previewInOrder(
      names, definition, *first, 4, [] { return std::unique_ptr<DbDriver>(); },
      [&](const std::string& lines) { out += lines; });
  EXPECT_EQ(out, one);
  EXPECT_EQ(totals.sessions, 1u);
  EXPECT_EQ(totals.clean, clean);
}

TEST_P(PreviewRunTest, SessionsAreOpenedOneAtATime) {
  // A driver may take every socket that appears during its connect for its
  // own: no two connects overlap.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(std::string("t").append(std::to_string(i)));
  const auto definition = install(names, kStatement);
  std::unique_ptr<DbDriver> first = db_->session();
  ASSERT_TRUE(first);
  std::atomic<int> opening{0};
  std::atomic<int> most{0};
  previewInOrder(
      names, definition, *first, 4,
      [&]() -> std::unique_ptr<DbDriver> {
        const int now = ++opening;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::unique_ptr<DbDriver> session = db_->session();
        --opening;
        return session;
      },
      [](const std::string&) {});
  EXPECT_EQ(most, 1);
}

TEST_P(PreviewRunTest, ASessionLostMidPreviewFailsItsTerminalAndTheOthersGoOn) {
  if (::ravlon::testing::onSqlite(GetParam())) GTEST_SKIP() << "a SQLite session is not lost";
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back(i == 20 ? std::string("lost") : std::string("t").append(std::to_string(i)));
  }
  // The terminal "lost" ends its own session.
  const auto definition =
      install(names, {"select V1, V2 from KVSYSTEM.PREVIEW_VALUES where TrmNam = $parm01 and",
                      "(case when TrmNam = 'lost' then pg_terminate_backend(pg_backend_pid(), "
                      "5000) else true end)"});
  std::size_t clean = 0;
  const std::string one = serial(definition, names, &clean);
  // On one session every terminal after the lost one fails as well.
  const std::size_t lostAt = one.find("lost\tfailed: ");
  ASSERT_NE(lostAt, std::string::npos) << one;
  const std::string lostLine = one.substr(lostAt, one.find('\n', lostAt) + 1 - lostAt);
  EXPECT_NE(lostLine.find("(status -3113)"), std::string::npos) << lostLine;
  EXPECT_NE(one.find("t59\tfailed: "), std::string::npos);

  // On three, the lost session's terminal fails as it did on one, and the
  // other sessions preview the rest.
  std::vector<std::string> others = names;
  others.erase(others.begin() + 20);
  const std::string rest = serial(definition, others, &clean);
  const std::size_t at = rest.find("\nt21\t") + 1;
  PreviewTotals totals;
  EXPECT_EQ(parallel(definition, names, 3, totals),
            rest.substr(0, at) + lostLine + rest.substr(at));
  EXPECT_EQ(totals.clean, clean);

  // The first session lost before the others are open: they take the rest.
  std::vector<std::string> lostFirst = others;
  lostFirst.insert(lostFirst.begin(), "lost");
  EXPECT_EQ(parallel(definition, lostFirst, 3, totals, nullptr, false, true), lostLine + rest);
  EXPECT_EQ(totals.clean, clean);

  // With every session lost, the last one left goes on as one session does.
  const std::vector<std::string> two = {"lost", "t1", "t2"};
  std::unique_ptr<DbDriver> first = db_->session();
  ASSERT_TRUE(first);
  std::string alone;
  previewInOrder(
      two, definition, *first, 2, [] { return std::unique_ptr<DbDriver>(); },
      [&](const std::string& lines) { alone += lines; });
  EXPECT_EQ(alone.rfind(lostLine, 0), 0u) << alone;
  EXPECT_NE(alone.find("\nt1\tfailed: "), std::string::npos) << alone;
  EXPECT_NE(alone.find("\nt2\tfailed: "), std::string::npos) << alone;
}

INSTANTIATE_TEST_SUITE_P(Drivers, PreviewRunTest,
                         ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kOdbcSqlite,
                                           Driver::kOdbcPostgres),
                         [](const auto& info) { return ravlon::testing::driverName(info.param); });

}  // namespace
}  // namespace ravlon::fleet
