/*
 * Runs otherLoginForm() over a table of logins and checks its result together with both output
 * texts, which must equal the input when nothing changes.
 */
#include "db/driver/login_forms.h"

#include <gtest/gtest.h>

namespace ravlon {
namespace {

TEST(LoginFormsTest, EachTextWithAHighByteTakesItsOtherEncoding) {
  struct Case {
    const char* name;
    std::string user, password;
    bool changed;
    std::string otherUser, otherPassword;
  };
  // Byte C4 followed by 'r' is not valid UTF-8, so it is taken as Latin-1 and becomes C3 84; the
  // fourth case converts its two texts in opposite directions.
  const Case cases[] = {
      {"AsciiOnly", "kvsystem", "geheim", false, "kvsystem", "geheim"},
      {"Latin1Password", "kvsystem", "\xC4rger", true, "kvsystem", "\xC3\x84rger"},
      {"Utf8Password", "kvsystem", "\xC3\x84rger", true, "kvsystem", "\xC4rger"},
      {"Latin1UserUtf8Password", "J\xFCrgen", "\xC3\x9F", true, "J\xC3\xBCrgen", "\xDF"},
      // A character without a Latin-1 form has no other form to try.
      {"Utf8BeyondLatin1", "kvsystem", "\xE2\x82\xAC", false, "kvsystem", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Secret user;
    Secret password;
    EXPECT_EQ(otherLoginForm(c.user, c.password, user, password), c.changed);
    EXPECT_EQ(user.view(), c.otherUser);
    EXPECT_EQ(password.view(), c.otherPassword);
  }
}

}  // namespace
}  // namespace ravlon
