/*
 * Checks the failure table from three directions: that it is free of contradictions, that chosen
 * codes land on the expected side, and that the manual and the guide print the same entries. For
 * the last of these, codeTable() turns the program's table and shownTable() a document's text into
 * the same Shown rows, which are then compared in order. The reading of console lines is tested on
 * its own, with outputs as a load would write them.
 */
#include "fleet/words/failure_causes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ravlon::fleet {
namespace {

TEST(FailureCauses, NoCodeStandsInTwoEntries) {
  // On failure the reason names the code and the two sides that claim it.
  const Status checked = checkCauseTable(failureCauses());
  EXPECT_TRUE(checked.ok()) << checked.reason();
}

TEST(FailureCauses, CheckRefusesACodeOnBothSides) {
  // The first and the third entry collide while the one between them does not, so the check has to
  // look past neighbours.
  const FailureCause twice[] = {
      {Seen::kRowStatus, 500, 599, Side::kLasting, "the terminal's refusals"},
      {Seen::kRowStatus, 10061, 10061, Side::kPassing, "refused"},
      {Seen::kRowStatus, 530, 530, Side::kPassing, "login refused"},
  };
  EXPECT_EQ(checkCauseTable(twice).reason(),
            "row status 530 stands in two entries: lasting and passing");
  // The same code in two places is no conflict, because the place is part of the key.
  const FailureCause elsewhere[] = {
      {Seen::kRowStatus, 3, 3, Side::kAnswered, "a reply code"},
      {Seen::kExitCode, 3, 3, Side::kLasting, "the tool's own 3"},
  };
  EXPECT_TRUE(checkCauseTable(elsewhere).ok());
  // With negative codes the order is easily turned round: -3113 is the greater number and belongs
  // last. A single entry has no partner, so only the range check can refuse it.
  const FailureCause reversed[] = {{Seen::kConsoleStatus, -3113, -3114, Side::kPassing, "lost"}};
  EXPECT_EQ(checkCauseTable(reversed).reason(), "console status -3113 to -3114 is no range");
}

TEST(FailureCauses, SidesOfWhatTheFleetSees) {
  struct Case {
    Seen seen;
    int32_t code;
    Side side;
  } cases[] = {
      // The terminal unreachable or cut off, a signal, and the lasting
      // faults of a name or an address.
      {Seen::kRowStatus, 10061, Side::kPassing},
      {Seen::kRowStatus, 10060, Side::kPassing},
      {Seen::kRowStatus, 10054, Side::kPassing},
      {Seen::kRowStatus, 10004, Side::kPassing},
      {Seen::kRowStatus, 10022, Side::kPassing},
      {Seen::kRowStatus, 10049, Side::kLasting},
      {Seen::kRowStatus, 11001, Side::kLasting},
      {Seen::kRowStatus, 11002, Side::kPassing},
      {Seen::kRowStatus, 20013, Side::kLasting},  // a system error the table does not name
      // The terminal's own answers, and the tool's refusal of an entry.
      {Seen::kRowStatus, 530, Side::kAnswered},
      {Seen::kRowStatus, 552, Side::kAnswered},
      {Seen::kRowStatus, 99, Side::kAnswered},
      {Seen::kRowStatus, 0, Side::kAnswered},
      {Seen::kRowStatus, 98, Side::kLasting},
      {Seen::kRowStatus, -1, Side::kLasting},  // a status that is no number
      // The database turning a load away for a while, or for good.
      {Seen::kConsoleStatus, -12541, Side::kPassing},
      {Seen::kConsoleStatus, -12516, Side::kPassing},
      {Seen::kConsoleStatus, -1033, Side::kPassing},
      {Seen::kConsoleStatus, -54, Side::kPassing},
      {Seen::kConsoleStatus, -3113, Side::kPassing},
      {Seen::kConsoleStatus, -3114, Side::kPassing},
      {Seen::kConsoleStatus, -1017, Side::kLasting},
      {Seen::kConsoleStatus, -942, Side::kLasting},
      {Seen::kConsoleStatus, -29275, Side::kLasting},
      // Exit codes: the tool's own codes last; -12541's low 8 bits are 3,
      // but that status always comes with its console line.
      {Seen::kExitCode, 3, Side::kLasting},
      {Seen::kExitCode, 5, Side::kLasting},
      {Seen::kExitCode, 91, Side::kLasting},
      {Seen::kExitCode, 215, Side::kPassing},
      {Seen::kExitCode, 143, Side::kPassing},
      {Seen::kExitCode, 128, Side::kLasting},  // -16000, read-only
      {Seen::kExitCode, 139, Side::kLasting},  // -1653, disk full
      {Seen::kExitCode, 0, Side::kAnswered},
      {Seen::kSignal, 9, Side::kPassing},
      {Seen::kSignal, 11, Side::kLasting},
      {Seen::kSignal, 6, Side::kLasting},
  };
  // The message names place and code, since a number alone may appear under several places.
  for (const Case& c : cases) {
    EXPECT_EQ(sideOf(c.seen, c.code), c.side) << seenName(c.seen) << " " << c.code;
  }
}

TEST(ConsoleStatusOf, ReadsTheLastLineThatCarriesAStatus) {
  // The last three cases have no status: a line that breaks off before the number, one with a
  // letter in its place, and output without any of the known lines. Text behind the status line,
  // as in the case with "200 gespeichert" after it, does not hide the status.
  struct Case {
    const char* output;
    std::optional<int32_t> status;
  } cases[] = {
      {"Datenbankverbindung fehlgeschlagen, Fehler: -12541\n", -12541},
      {"DbTabelle kann nicht geoeffnet werden, Fehler : -942\n", -942},
      // The site table's lines end the load's output without a line end.
      {"Fehler beim \xD6"
       "ffnen Tab. Kvs113Sto: -3113",
       -3113},
      {"Fehler Lesen aus Tab. Kvs113Sto: -54", -54},
      {"Ende des Ladens nicht gespeichert, Fehler: -3113\n200 gespeichert\n", -3113},
      {"Datenbankverbindung fehlgeschlagen, Fehler: -1033\n"
       "Ende des Ladens nicht gespeichert, Fehler: -54\n",
       -54},
      {"Datenbankverbindung fehlgeschlagen, Fehler: \n", std::nullopt},
      {"Datenbankverbindung fehlgeschlagen, Fehler: x\n", std::nullopt},
      {"200 gespeichert\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(consoleStatusOf(c.output), c.status) << c.output;
}

// One entry of a document's table of failure causes.
struct Shown {
  std::string seen;
  int32_t first;
  int32_t last;
  std::string side;
  // Lets EXPECT_EQ compare whole vectors, so a missing, extra or moved entry fails as well as a
  // changed one.
  bool operator==(const Shown&) const = default;
};

// Used by the test library to print an entry in words when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << s.seen << " " << s.first << " to " << s.last << ": " << s.side;
}

std::vector<Shown> codeTable() {
  std::vector<Shown> table;
  for (const FailureCause& c : failureCauses()) {
    // The reason text is left out: the documents are held to place, codes and side, not to the
    // wording of `why`.
    table.push_back({seenName(c.seen), c.first, c.last, sideName(c.side)});
  }
  return table;
}

// A file that cannot be opened gives an empty string, so the search for the heading fails and the
// test stops there.
std::string readText(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns the entries of `text` that `entry` matches: place, first code,
// last code (may be empty), side; a man page's "\-" read as "-".
std::vector<Shown> shownTable(std::string text, const std::regex& entry) {
  // Removes only the backslash, so "\-3113" becomes "-3113". This has to be done before matching:
  // the patterns expect a bare minus sign, and the iterator below points into `text`, which must
  // not change while it runs.
  for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
    text.erase(at, 1);
  }
  std::vector<Shown> table;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int32_t first = std::stoi(m[2]);
    // An entry without "to" leaves the third group empty. Its last code is then its first, just as
    // the program's table writes a single code.
    table.push_back({m[1], first, m[3].length() > 0 ? std::stoi(m[3]) : first, m[4]});
  }
  return table;
}

TEST(FailureCauses, TheManualAndTheGuideShowTheTable) {
  const std::string manual = readText(RAVLON_FLEET_MANUAL);
  const std::size_t start = manual.find("\n.SH FAILURES\n");
  ASSERT_NE(start, std::string::npos);
  // The search for the next section starts one character on, because the heading found begins with
  // the same "\n.SH " and would otherwise end the section at once.
  const std::string section = manual.substr(start, manual.find("\n.SH ", start + 1) - start);
  // The pattern takes the line end before and after an entry. Two entries on adjoining lines would
  // share one, and the second would be missed, so the manual needs some other line between them.
  EXPECT_EQ(shownTable(section, std::regex("\n\\.BR \"(row status|console status|exit code|"
                                           "signal) (-?\\d+)(?: to (-?\\d+))?\" \": (passing|"
                                           "retried, then lasting|lasting)\"\n")),
            codeTable());

  const std::string guide = readText(RAVLON_GUIDE);
  const std::size_t heading = guide.find("\n### Passing and lasting failures\n");
  ASSERT_NE(heading, std::string::npos);
  // The heading itself starts with "\n#", hence the step of one again. The pattern below ends at a
  // bar and not at a line end, so table rows can follow each other directly.
  const std::string table = guide.substr(heading, guide.find("\n#", heading + 1) - heading);
  EXPECT_EQ(shownTable(table, std::regex("\n\\| (row status|console status|exit code|signal) \\| "
                                         "(-?\\d+)(?: to (-?\\d+))? \\| (passing|retried, then "
                                         "lasting|lasting) \\|")),
            codeTable());
}

}  // namespace
}  // namespace ravlon::fleet
