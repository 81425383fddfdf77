/*
 * Holds the database code table against the guide's text and checks both forms of
 * databaseStatusText().
 */
#include "fleet/words/database_causes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace ravlon::fleet {
namespace {

TEST(DatabaseCauses, EveryCodeStandsInTheGuidesTableOfDatabaseCodes) {
  std::ifstream file(RAVLON_GUIDE);
  std::stringstream text;
  text << file.rdbuf();
  const std::string guide = text.str();
  const std::size_t start = guide.find("### Database status codes");
  ASSERT_NE(start, std::string::npos);
  // Without a later heading find() returns npos, and substr() then takes everything up to the end
  // of the guide.
  const std::string table = guide.substr(start, guide.find("\n#", start + 1) - start);
  for (const DatabaseCause& cause : databaseCauses()) {
    const std::string code = std::to_string(cause.status);
    // The code as a cell of its own, or one of several parted by " / ".
    const std::regex cell("\\| (.* / )?" + code + "( / [^|]*)? \\|");
    EXPECT_TRUE(std::regex_search(table, cell)) << code << " (" << cause.text << ")";
  }
  // The first status is in the table, the second in no entry, which leaves the number alone.
  EXPECT_EQ(databaseStatusText(-12541), "status -12541 (no database server listening)");
  EXPECT_EQ(databaseStatusText(-77777), "status -77777");
}

}  // namespace
}  // namespace ravlon::fleet
