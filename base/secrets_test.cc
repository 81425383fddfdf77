/*
 * Runs readSecret on real files in a temporary directory, with a map in place of the process
 * environment. The files are made first because the table's rows hold their paths; one loop then
 * compares kind, value and reported variable for each row.
 */
#include "base/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/test_doubles.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::MapEnvironment;

using Kind = SecretResult::Kind;

TEST(SecretsTest, SourcesAndRefusals) {
  testing::TempDir dir;
  const std::string good = dir.file("good");
  // Both the CR LF and the second line have to be dropped to arrive at FILEKEY.
  ASSERT_TRUE(testing::writeFile(good, "FILEKEY\r\nsecond line\r\n"));
  ::chmod(good.c_str(), 0600);
  const std::string open = dir.file("open");
  // Mode 0640 lets the group read, which is enough for a refusal although the content would pass
  // as a key.
  ASSERT_TRUE(testing::writeFile(open, "OPENKEY\n"));
  ::chmod(open.c_str(), 0640);
  const std::string empty = dir.file("empty");
  // With only a line end the first line is empty, which counts as missing, not as refused.
  ASSERT_TRUE(testing::writeFile(empty, "\n"));
  ::chmod(empty.c_str(), 0600);

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Kind kind;
    std::string value;
    // A refusal names the "_FILE" variable, the setting at fault; the other outcomes name the
    // plain one.
    std::string variable;
  };
  const std::string v = "RAVLON_SETTINGS_KEY";
  const Case cases[] = {
      {"variable", {{v, "ABCDEFG"}}, Kind::kFound, "ABCDEFG", v},
      {"variable wins over file",
       {{v, "ABCDEFG"}, {v + "_FILE", good}},
       Kind::kFound,
       "ABCDEFG",
       v},
      {"file, first line only", {{v + "_FILE", good}}, Kind::kFound, "FILEKEY", v},
      {"empty variable falls back to file",
       {{v, ""}, {v + "_FILE", good}},
       Kind::kFound,
       "FILEKEY",
       v},
      {"nothing set", {}, Kind::kMissing, "", v},
      {"empty variable", {{v, ""}}, Kind::kMissing, "", v},
      {"empty file", {{v + "_FILE", empty}}, Kind::kMissing, "", v},
      {"group-readable file", {{v + "_FILE", open}}, Kind::kRefusedFile, "", v + "_FILE"},
      {"directory", {{v + "_FILE", dir.path()}}, Kind::kRefusedFile, "", v + "_FILE"},
      {"missing file", {{v + "_FILE", dir.file("none")}}, Kind::kRefusedFile, "", v + "_FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnvironment env;
    env.values = c.env;
    SecretResult result = readSecret(env, v);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.value.view(), c.value);
    EXPECT_EQ(result.variable, c.variable);
    if (c.kind == Kind::kRefusedFile) {
      EXPECT_FALSE(result.reason.empty());
      // OPENKEY is the content of the group-readable file: a reason must not give away what the
      // file holds.
      EXPECT_EQ(result.reason.find("OPENKEY"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ravlon
