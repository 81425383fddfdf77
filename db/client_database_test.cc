// The texts with which the database of a run shows its settings.
#include "db/client_database.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

TEST(ClientDatabaseTextTest, SettingEqualToThePasswordIsMasked) {
  EXPECT_EQ(shownSetting("geheim", "geheim"), "**********");
  EXPECT_EQ(shownSetting("SQLITE", "geheim"), "SQLITE");
  // Two empty values are equal too, but an unset setting must not look like a password.
  EXPECT_EQ(shownSetting("", ""), "");
  // A garbled setting cannot drive the operator's terminal.
  EXPECT_EQ(shownSetting("SQL\x1B[2JITE", "geheim"), "SQL\\x1B[2JITE");
  // The literal is split because a hex escape takes every hex digit that follows: "\x9B1" would be
  // read as one escape.
  EXPECT_EQ(shownSetting("db\x9B"
                         "1",
                         "geheim"),
            "db\\x9B1");
}

TEST(ClientDatabaseTextTest, UnsupportedSystemNeverShowsThePasswordOrGarbledBytes) {
  const std::string wrongKey =
      "Datenbanksystem nicht lesbar: Einstellungsschl\xFCssel RAVLON_SETTINGS_KEY falsch\n";
  struct Case {
    std::string dbSystem;
    std::string text;
  };
  // The function chooses a wording and does not ask whether a driver exists, so even "ORACLE" gets
  // the text. The bytes 0x01, 0x7F, 0xE4 and 0x9B cover the ranges that count as unreadable.
  const Case cases[] = {
      {"ORACLE", "Datenbanksystem ORACLE wird nicht unterst\xFCtzt\n"},
      {"", "Datenbanksystem  wird nicht unterst\xFCtzt\n"},
      {"pw-42", "Datenbanksystem ********** wird nicht unterst\xFCtzt\n"},
      {"SQL\x01TE", wrongKey},
      {"\x7F", wrongKey},
      {"S\xE4L", wrongKey},
      {"\x9B[2J", wrongKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsupportedSystemText(c.dbSystem, "pw-42"), c.text) << c.dbSystem;
  }
}

}  // namespace
}  // namespace ravlon
