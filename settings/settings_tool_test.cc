/*
 * Runs the settings tool in-process, with arguments, environment and standard input supplied by
 * the test, and checks its exit code, both output streams and the files left on disk. A file is
 * mostly built up by calls to `set`, then read back through `list`, through `readSetting` or as
 * raw bytes, so writer and readers check one another. Where locking, signals or another user
 * matter, the tool runs in a forked child or through `asNobody`, and the parent judges it by exit
 * status and by the files. The tests share the fixture's environment, so switching the key there
 * affects later runs within the same test.
 */
#include "settings/settings_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/test_doubles.h"
#include "settings/blowfish.h"
#include "settings/settings_file.h"
#include "testing/as_nobody.h"
#include "testing/test_support.h"
#include "version.h"

namespace ravlon {
namespace {

// The key the fixture puts into the environment. Tests that need a wrong key overwrite the
// variable with another text, and they restore this one before expecting success again.
constexpr const char* kKey = "QWERTZU";

using testing::MapEnvironment;

// Stands in for standard input, so that a test decides both what is read and whether reading works
// at all.
class StringInput : public ValueInput {
 public:
  // Nothing means that the read itself fails; an empty string means that it succeeds and yields no
  // bytes. The tool refuses both in `set`, but on different paths: the first in `readValue`, the
  // second in `valueFromInput`.
  std::optional<std::string> text;
  bool readInput(Secret& input) override {
    if (!text) return false;
    input = *text;
    return true;
  }
};

// What one run leaves for checking. The streams are kept apart because results belong in `out` and
// messages in `err`, and several tests require one of them to be empty or free of a value.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Returns `prefix` followed by `n` (built by appending: GCC 12 warns falsely
// of an overlapping copy in "text" + std::to_string(n) at -O3).
std::string numbered(const char* prefix, int n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// GoogleTest builds a new fixture object for each test, so the environment starts with the right
// key again, whatever the test before did to it.
class SettingsToolTest : public ::testing::Test {
 protected:
  SettingsToolTest() { env.values[kSettingsKeyVariable] = kKey; }

  // Without `value` the input counts as unreadable, which suits commands that take none, such as
  // `list`. A line end is not added: callers pass "v\n", because the handling of line ends is part
  // of what is tested.
  Outcome run(std::vector<std::string> args, std::optional<std::string> value = std::nullopt) {
    StringInput input;
    input.text = std::move(value);
    std::ostringstream out;
    std::ostringstream err;
    int code = runSettingsTool(args, env, input, out, err);
    return {code, out.str(), err.str()};
  }

  // Runs `writers` sets at once, set i writing KEY<i> = v<i> through
  // `pathOf(i)`, and checks that each ended well and that `result` then
  // holds every value: no change is lost.
  void setAtOnce(int writers, const std::function<std::string(int)>& pathOf,
                 const std::string& result) {
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
      // Real processes are needed here, since the writers must compete for the lock file as
      // separate runs of the tool would. The fixture is copied into each child by the fork.
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child has to leave through `_exit`: a normal return would run the fixture's
        // destructors and carry on with the remaining tests in a second process. Its exit code is
        // the only thing the parent learns from it.
        Outcome o = run({"set", pathOf(i), numbered("KEY", i)}, numbered("v", i) + "\n");
        ::_exit(o.code);
      }
      children.push_back(pid);
    }
    // The children are all awaited before the first lookup; reading earlier could miss a change
    // that is still waiting for its turn and report it as lost.
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < writers; ++i) {
      const std::string key = numbered("KEY", i);
      // Looked up by key alone: every record has a section and an index above 0.
      EXPECT_EQ(readSetting("-", key, -1, result, kKey).view(), numbered("v", i)) << key;
    }
  }

  // The names come in whatever order `readdir` gives, so callers that compare whole lists sort
  // them first.
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.path().c_str());
    while (dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
  }

  // Must stay declared before `path`, whose initializer calls it: members are initialized in the
  // order of their declaration.
  ravlon::testing::TempDir dir;
  std::string path = dir.file("Morvane.Ini");
  MapEnvironment env;
};

TEST_F(SettingsToolTest, SetValuesAreFoundByTheLoadToolAndListHidesThePassword) {
  // The password holds a semicolon, the separator of the record's fields, and a byte above 0x7F.
  // Both survive because only the enciphered text stands in the record.
  const std::pair<const char*, const char*> values[] = {
      {"LOGIN", "kvsystem"}, {"PASS", "Gr\xFCn;42!"}, {"DB_SYSTEM", "ORA"}, {"NET8", "KVS01"}};
  for (auto [key, value] : values) {
    Outcome o = run({"set", path, key}, std::string(value) + "\n");
    ASSERT_EQ(o.code, kToolOk) << o.err;
    // The confirmation names the key and the file; the value must not show up in it, for the
    // password or for any other key.
    EXPECT_EQ(o.out.find(value), std::string::npos);
  }
  for (auto [key, value] : values) {
    EXPECT_EQ(readSetting("", key, 0, path, kKey).view(), value) << key;
  }
  std::string content = ravlon::testing::readFile(path);
  EXPECT_EQ(content.rfind(";RAVLON;\r\n1;LOGIN;", 0), 0u) << content;
  EXPECT_EQ(content.find("kvsystem"), std::string::npos);

  Outcome listed = run({"list", path});
  ASSERT_EQ(listed.code, kToolOk) << listed.err;
  EXPECT_EQ(listed.out.find("Gr\xFCn"), std::string::npos);
  EXPECT_EQ(listed.err.find("Gr\xFCn"), std::string::npos);
  // PASS was written second and so carries index 2. It is masked because of its key alone,
  // although the key in use reads it; LOGIN, readable too, is shown in full.
  EXPECT_NE(listed.out.find("RAVLON\t2\tPASS\t**********\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("RAVLON\t1\tLOGIN\tkvsystem\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.err.empty()) << listed.err;

  // Replacing a value keeps the record's place, section and index.
  ASSERT_EQ(run({"set", path, "LOGIN"}, "other\r\n").code, kToolOk);
  EXPECT_EQ(readSetting("", "LOGIN", 0, path, kKey).view(), "other");
  EXPECT_EQ(ravlon::testing::readFile(path).rfind(";RAVLON;\r\n1;LOGIN;", 0), 0u);
  // No temporary file is left; the lock beside the file stays, never replaced.
  std::vector<std::string> files = filesInDir();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Morvane.Ini", "Morvane.Ini.lck"}));
}

TEST_F(SettingsToolTest, EncipherPrintsTheTextThatDeciphersToTheValue) {
  Outcome o = run({"encipher"}, "scott/tiger\n");
  ASSERT_EQ(o.code, kToolOk) << o.err;
  // 11 bytes fill two Blowfish blocks of 8 bytes, 16 bytes in all; at two hexadecimal digits a
  // byte that makes 32 characters, and the line end is the 33rd.
  ASSERT_EQ(o.out.size(), 33u);
  std::string output;
  decipherText(o.out.substr(0, 32), output, kKey);
  EXPECT_EQ(plainValue(output), "scott/tiger");
}

TEST_F(SettingsToolTest, MissingOrRefusedKeyStopsEveryCommand) {
  // With no key at all, `readKey` stops each command before the value is read or a settings file
  // is opened. That is why `list` answers `kToolKey` here although its file does not exist, which
  // would otherwise be `kToolFailed`.
  env.values.clear();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"encipher"}, {"set", path, "LOGIN"}, {"list", path}}) {
    Outcome o = run(args, "value\n");
    EXPECT_EQ(o.code, kToolKey);
    EXPECT_NE(o.err.find(kSettingsKeyVariable), std::string::npos) << o.err;
  }
  std::string keyFile = dir.file("key");
  // The key in the file is the right one, so only the file's mode 0644 can be the reason for the
  // refusal. The full message is compared, and the key's text must not be part of it.
  ASSERT_TRUE(ravlon::testing::writeFile(keyFile, std::string(kKey) + "\n"));
  ::chmod(keyFile.c_str(), 0644);
  env.values[std::string(kSettingsKeyVariable) + "_FILE"] = keyFile;
  Outcome o = run({"encipher"}, "value\n");
  EXPECT_EQ(o.code, kToolKey);
  EXPECT_EQ(o.err, std::string("ravlon-settings: ") + kSettingsKeyVariable +
                       "_FILE refused: the file is open to group or others\n");
  EXPECT_EQ(o.err.find(kKey), std::string::npos);
  EXPECT_FALSE(ravlon::testing::fileExists(path));
}

TEST_F(SettingsToolTest, WrongKeyIsReportedAndChangesNothing) {
  ASSERT_EQ(run({"set", path, "LOGIN"}, "kvsystem\n").code, kToolOk);
  ASSERT_EQ(run({"set", path, "PASS"}, "geheim\n").code, kToolOk);
  const std::string before = ravlon::testing::readFile(path);
  env.values[kSettingsKeyVariable] = "ASDFGHJ";

  // A wrong key does not stop `list` from printing its table: the rows come out with a placeholder
  // for the value, then the error follows and decides the exit code.
  Outcome listed = run({"list", path});
  EXPECT_EQ(listed.code, kToolKey);
  EXPECT_NE(listed.err.find("does not decipher"), std::string::npos) << listed.err;
  EXPECT_NE(listed.out.find("(not readable with this key)"), std::string::npos);

  // `set` proves the key against the existing records before it asks for the value or takes the
  // lock, so the bytes of the file must come out identical.
  Outcome set = run({"set", path, "NET8"}, "KVS01\n");
  EXPECT_EQ(set.code, kToolKey);
  EXPECT_EQ(ravlon::testing::readFile(path), before);
}

// Another program writes values this tool refuses (a tab, a cp1252 euro).
// Once the other records prove the key, its records are kept byte for byte
// and named, and a wrong key is refused as before.
TEST_F(SettingsToolTest, AnotherProgramsRecordsAreKeptAndNamed) {
  for (auto [key, value] : {std::pair{"LOGIN", "kvsystem"}, std::pair{"PASS", "geheim"},
                            std::pair{"DB_SYSTEM", "SQLITE"}}) {
    ASSERT_EQ(run({"set", path, key}, std::string(value) + "\n").code, kToolOk);
  }
  // Appended by hand, since `set` would refuse both values. The second record ends its lines with
  // LF alone, so the comparison of bytes further down also shows that existing line ends are not
  // made uniform.
  const std::string foreign = ";OTHER;\r\n7;GREETING;" + encipherText("Guten\tTag", kKey) +
                              "\r\n;OTHER;\n8;PRICE;" + encipherText("5 \x80", kKey) + "\n";
  ASSERT_TRUE(ravlon::testing::writeFile(path, ravlon::testing::readFile(path) + foreign));
  const std::string wrongKeyLine =
      "ravlon-settings: " + path +
      ": the settings key does not decipher record 1 (key \"LOGIN\"); the key is wrong or the "
      "record was written with another one\n";

  env.values[kSettingsKeyVariable] = "ASDFGHJ";
  const std::string before = ravlon::testing::readFile(path);
  Outcome refused = run({"set", path, "NET8"}, "KVS01\n");
  EXPECT_EQ(refused.code, kToolKey);
  // Under the wrong key only the first unreadable record is named, record 1, and the exact
  // comparison rules out any note about foreign records: such notes require a proven key.
  EXPECT_EQ(refused.err, wrongKeyLine);
  EXPECT_EQ(run({"list", path}).code, kToolKey);
  EXPECT_EQ(ravlon::testing::readFile(path), before);
  env.values[kSettingsKeyVariable] = kKey;

  Outcome set = run({"set", path, "NET8"}, "KVS01\n");
  ASSERT_EQ(set.code, kToolOk) << set.err;
  const std::string note =
      ") does not read as text under the settings key, which the other records prove right: "
      "another program or another key wrote it; ";
  // Three records were written before, so the foreign ones are numbers 4 and 5. Each is noted once
  // although `set` loads the file twice, because only the load under the lock collects them.
  EXPECT_EQ(set.err, "ravlon-settings: note: record 4 (key \"GREETING\"" + note +
                         "it stays as it is\n"
                         "ravlon-settings: note: record 5 (key \"PRICE\"" +
                         note + "it stays as it is\n");
  const std::string after = ravlon::testing::readFile(path);
  // The old content must be an exact prefix of the new one: the added record goes behind the last,
  // and nothing before it is written differently.
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(readSetting("", "NET8", 0, path, kKey).view(), "KVS01");
  EXPECT_EQ(readSetting("", "GREETING", 0, path, kKey).view(), "Guten\tTag");

  Outcome listed = run({"list", path});
  EXPECT_EQ(listed.code, kToolOk) << listed.err;
  // Here the escapes are literal text: the tab is listed as the four characters \x09 and the byte
  // 0x80 as \x80, while the rest of the value stays readable.
  EXPECT_NE(listed.out.find("OTHER\t7\tGREETING\tGuten\\x09Tag\n"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("OTHER\t8\tPRICE\t5 \\x80\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.err.find("record 5 (key \"PRICE\"" + note), std::string::npos) << listed.err;

  // The record of a foreign key is replaced like any other, and then no longer named.
  set = run({"set", path, "PRICE"}, "5 EUR\n");
  // `set` notes a foreign record only when its two lines are the same before and after the change.
  // PRICE has just been rewritten and drops out; GREETING is untouched and is still named.
  ASSERT_EQ(set.code, kToolOk) << set.err;
  EXPECT_EQ(set.err.find("PRICE"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("GREETING"), std::string::npos) << set.err;
  EXPECT_EQ(readSetting("", "PRICE", 0, path, kKey).view(), "5 EUR");
}

// A section, key or file name holds whatever bytes its writer put there: the
// tool shows their control bytes as \xHH, everything else as it is.
TEST_F(SettingsToolTest, OutsideTextIsShownEscaped) {
  // The literal is split after \x07 because a hexadecimal escape takes in all hexadecimal digits
  // that follow, and the E of "EY" is one. In "\xE4rger" no split is needed, as r is no such
  // digit.
  ASSERT_TRUE(ravlon::testing::writeFile(path,
                                         ";SE\x1B[2JC;\r\n7;K\x07"
                                         "EY;" +
                                             encipherText("wert", kKey) +
                                             "\r\n;OTHER;\r\n8;PLAIN;" +
                                             encipherText("\xE4rger", kKey) + "\r\n"));
  Outcome listed = run({"list", path});
  EXPECT_EQ(listed.code, kToolOk) << listed.err;
  // The doubled backslashes expect the escape spelled out, not the control byte. The byte 0xE4 is
  // no control and passes through as it is.
  EXPECT_EQ(listed.out,
            "SECTION\tINDEX\tKEY\tVALUE\n"
            "SE\\x1B[2JC\t7\tK\\x07EY\twert\n"
            "OTHER\t8\tPLAIN\t\xE4rger\n");

  env.values[kSettingsKeyVariable] = "ASDFGHJ";
  Outcome refused = run({"list", path});
  EXPECT_EQ(refused.code, kToolKey);
  EXPECT_NE(refused.err.find("does not decipher record 1 (key \"K\\x07EY\")"), std::string::npos)
      << refused.err;
  env.values[kSettingsKeyVariable] = kKey;

  // Two names in other cases, both with a control byte.
  const std::string content = ravlon::testing::readFile(path);
  ASSERT_TRUE(ravlon::testing::writeFile(dir.file("A\x1B.INI"), content));
  ASSERT_TRUE(ravlon::testing::writeFile(dir.file("a\x1B.ini"), content));
  // The name asked for matches neither file exactly but both when case is ignored, so the tool
  // cannot choose. Its message has to list the names without sending a raw escape byte to the
  // terminal.
  Outcome ambiguous = run({"list", dir.file("a\x1B.Ini")});
  EXPECT_EQ(ambiguous.code, kToolFailed);
  EXPECT_EQ(ambiguous.err.find('\x1B'), std::string::npos) << ambiguous.err;
  EXPECT_NE(ambiguous.err.find(" A\\x1B.INI"), std::string::npos) << ambiguous.err;
  EXPECT_NE(ambiguous.err.find(" a\\x1B.ini"), std::string::npos) << ambiguous.err;
  // With one of the two files gone the match is unique, and the same argument now leads to the
  // remaining file with a note.
  ASSERT_EQ(::unlink(dir.file("A\x1B.INI").c_str()), 0);
  Outcome other = run({"list", dir.file("a\x1B.Ini")});
  EXPECT_EQ(other.code, kToolOk) << other.err;
  // The doubled backslash makes `dir.file` build the text as shown to the user; no file of that
  // name is meant.
  EXPECT_EQ(other.err, "ravlon-settings: note: " + dir.file("a\\x1B.Ini") +
                           " does not exist; using " + dir.file("a\\x1B.ini") + "\n");
}

TEST_F(SettingsToolTest, HelpPrintsTheUsageAndSucceeds) {
  env.values.clear();  // no key needed to ask for the usage
  for (const char* flag : {"--help", "-h"}) {
    // Help that was asked for goes to `out` with success. The same text goes to `err` with
    // `kToolUsage` when the command line is wrong.
    Outcome o = run({flag});
    EXPECT_EQ(o.code, kToolOk);
    EXPECT_EQ(o.out.rfind("usage: ravlon-settings", 0), 0u);
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(SettingsToolTest, VersionIsTheProjectVersion) {
  env.values.clear();
  Outcome o = run({"--version"});
  EXPECT_EQ(o.code, kToolOk);
  EXPECT_EQ(o.out, std::string("ravlon-settings (ravlon-load) ") + kVersion + "\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(SettingsToolTest, RefusedValuesAndArgumentsLeaveNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int code;
  };
  // The codes separate a malformed command line from refused content. "1x" fails in
  // `indexArgument` and is a usage error; "0" is a valid number there and is refused only later,
  // as a record. The zero byte needs the explicit length 4, since the literal alone would end at
  // it, and 97 characters are one more than the limit of 96.
  const Case cases[] = {
      {"NoArguments", {}, "v\n", kToolUsage},
      {"UnknownCommand", {"show", path}, "v\n", kToolUsage},
      {"SetWithoutKey", {"set", path}, "v\n", kToolUsage},
      {"ValueOnTheCommandLine", {"encipher", "secret"}, "v\n", kToolUsage},
      {"IndexNotANumber", {"set", path, "LOGIN", "DB", "1x"}, "v\n", kToolUsage},
      {"IndexZero", {"set", path, "LOGIN", "DB", "0"}, "v\n", kToolFailed},
      {"EmptySection", {"set", path, "LOGIN", ""}, "v\n", kToolFailed},
      {"NoInput", {"set", path, "LOGIN"}, "", kToolFailed},
      {"UnreadableInput", {"set", path, "LOGIN"}, std::nullopt, kToolFailed},
      {"TwoLines", {"set", path, "LOGIN"}, "v\nw\n", kToolFailed},
      {"ZeroByte", {"set", path, "LOGIN"}, std::string("v\0w\n", 4), kToolFailed},
      {"ValueTooLong", {"set", path, "LOGIN"}, std::string(97, 'v') + "\n", kToolFailed},
      {"ListOfMissingFile", {"list", path}, std::nullopt, kToolFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(c.args, c.input);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_FALSE(o.err.empty());
    // Checked after each case on the same path, so the first case that creates a file fails under
    // its own name and not under that of a later one.
    EXPECT_FALSE(ravlon::testing::fileExists(path));
  }
  // At most the lock of a set that got as far as the record's check.
  for (const std::string& name : filesInDir()) EXPECT_EQ(name, "Morvane.Ini.lck");
}

// What `set` accepts, `list` shows back with the same key, and a wrong key
// is still told apart: the two use one rule for control characters.
TEST_F(SettingsToolTest, EveryValueSetAcceptsIsListedBackAndAWrongKeyIsStillFound) {
  struct Case {
    const char* name;
    std::string value;
    bool accepted;
  };
  // The bytes 0x80 to 0x9F are the difficult ones. 0x9F is accepted as part of the UTF-8 pair C3
  // 9F, but C3 9F 85 is refused: a lone 0x85 cannot stand in UTF-8. C2 9B is valid UTF-8 and still
  // refused, because the character it encodes is itself a control.
  const Case cases[] = {
      {"Ascii", "kvsystem/Gr 42!~", true},
      {"Latin1Umlauts", "Gr\xFC\xDF \xC4\xD6\xDC\xA0\xFF", true},
      {"Utf8Sharp", "Ma\xC3\x9F", true},
      {"Utf8Umlauts",
       "GR\xC3\x9C\xC3\x9F"
       "E \xC3\x84\xC3\x96",
       true},
      {"Utf8ThreeAndFourBytes", "\xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"Utf8NoBreakSpace",
       "a\xC2\xA0"
       "b",
       true},
      {"Tab", "a\tb", false},
      {"Escape", "a\x1B[0m", false},
      {"Delete", "a\x7F", false},
      {"Latin1C1",
       "a\x9B"
       "b",
       false},
      {"Utf8C1",
       "a\xC2\x9B"
       "b",
       false},
      {"Utf8C1First", "\xC2\x80", false},
      {"NotUtf8WithC1", "\xC3\x9F\x85", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that a NET8 record accepted in one case cannot answer the lookup
    // made in a later one.
    ravlon::testing::TempDir caseDir;
    const std::string file = caseDir.file("Morvane.Ini");
    // The previous accepted case ended with the wrong key in the environment; without this line
    // the next `set` would start with it.
    env.values[kSettingsKeyVariable] = kKey;
    ASSERT_EQ(run({"set", file, "LOGIN"}, "kvsystem\n").code, kToolOk);
    Outcome set = run({"set", file, "NET8"}, c.value + "\n");
    if (!c.accepted) {
      EXPECT_EQ(set.code, kToolFailed);
      EXPECT_NE(set.err.find("control character"), std::string::npos) << set.err;
      // The lookup must come back empty. The LOGIN record cannot answer it by accident, having
      // neither an empty section nor index 0.
      EXPECT_EQ(readSetting("", "NET8", 0, file, kKey).view(), "");
      continue;
    }
    ASSERT_EQ(set.code, kToolOk) << set.err;
    Outcome listed = run({"list", file});
    EXPECT_EQ(listed.code, kToolOk) << listed.err;
    // The value is expected byte for byte, without escapes, and between a tab and the line end, so
    // that neither a prefix nor an extended value would pass.
    EXPECT_NE(listed.out.find("\tNET8\t" + c.value + "\n"), std::string::npos) << listed.out;
    // The file stays writable with its key.
    EXPECT_EQ(run({"set", file, "LOGIN"}, "other\n").code, kToolOk);
    env.values[kSettingsKeyVariable] = "ASDFGHJ";
    // Both commands must still notice the wrong key with the accepted value in the file. A value
    // of control characters would blur that, as it looks like one deciphered wrongly.
    EXPECT_EQ(run({"list", file}).code, kToolKey);
    EXPECT_EQ(run({"set", file, "LOGIN"}, "x\n").code, kToolKey);
  }
}

TEST_F(SettingsToolTest, FileInAnotherCaseIsWrittenInsteadOfASecondOne) {
  // The test relies on a file system that tells names in different case apart; otherwise `path`
  // and `upper` would be the same file.
  const std::string upper = dir.file("MORVANE.INI");
  ASSERT_EQ(run({"set", upper, "LOGIN"}, "kvsystem\n").code, kToolOk);
  Outcome set = run({"set", path, "PASS"}, "geheim\n");
  ASSERT_EQ(set.code, kToolOk) << set.err;
  EXPECT_NE(set.err.find("using " + upper), std::string::npos) << set.err;
  EXPECT_EQ(readSetting("", "PASS", 0, upper, kKey).view(), "geheim");
  EXPECT_FALSE(ravlon::testing::fileExists(path));
  // `list` resolves the name by the same rule as `set`, so the path that does not exist can be
  // listed too.
  EXPECT_EQ(run({"list", path}).code, kToolOk);

  // Two of them: neither is written, both are named.
  const std::string before = ravlon::testing::readFile(upper);
  ASSERT_TRUE(ravlon::testing::writeFile(dir.file("morvane.ini"), before));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", path, "PASS"}, std::vector<std::string>{"list", path}}) {
    Outcome o = run(args, "neu\n");
    EXPECT_EQ(o.code, kToolFailed);
    EXPECT_NE(o.err.find("MORVANE.INI morvane.ini"), std::string::npos) << o.err;
  }
  EXPECT_EQ(ravlon::testing::readFile(upper), before);
  EXPECT_FALSE(ravlon::testing::fileExists(path));
}

TEST_F(SettingsToolTest, LongestValueAndEmptyValueAreWritten) {
  // 96 bytes are 12 blocks of 8 and give 192 hexadecimal digits, which fit the field limit of 200.
  // One byte more would need a 13th block and 208 digits.
  const std::string longest(96, 'v');
  ASSERT_EQ(run({"set", path, "NET8", "DB", "4"}, longest + "\n").code, kToolOk);
  // An empty line is an empty value and is accepted. Input without any byte, not even a line end,
  // is refused instead.
  ASSERT_EQ(run({"set", path, "LOGIN", "DB", "1"}, "\n").code, kToolOk);
  EXPECT_EQ(readSetting("", "NET8", 0, path, kKey).view(), longest);
  EXPECT_EQ(readSetting("", "LOGIN", 0, path, kKey).view(), "");
}

TEST_F(SettingsToolTest, ReplacedFileKeepsItsAccessRights) {
  ASSERT_EQ(run({"set", path, "LOGIN"}, "kvsystem\n").code, kToolOk);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // a new file is the owner's only
  ::chmod(path.c_str(), 0640);
  // The second `set` finds a file whose mode was changed by hand to 0640. It must carry that mode
  // over and not fall back to the 0600 of a new file.
  ASSERT_EQ(run({"set", path, "PASS"}, "geheim\n").code, kToolOk);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(SettingsToolTest, SetThroughALinkReplacesItsTarget) {
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
  const std::string target = dir.file("real/Morvane.Ini");
  ASSERT_EQ(run({"set", target, "LOGIN"}, "alt\n").code, kToolOk);
  // The link's target is relative and therefore counts from the folder that holds the link, not
  // from the working directory of the test.
  ASSERT_EQ(::symlink("real/Morvane.Ini", path.c_str()), 0);
  Outcome o = run({"set", path, "LOGIN"}, "neu\n");
  ASSERT_EQ(o.code, kToolOk) << o.err;
  EXPECT_EQ(readSetting("", "LOGIN", 0, target, kKey).view(), "neu");
  struct stat info {};
  // `lstat` looks at the link itself. With `stat` the check would see the target and could not
  // tell whether the link had been replaced by a plain file.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(SettingsToolTest, DanglingLinkIsRefused) {
  // Neither the folder "gone" nor the file exists. The refusal comes from resolving the path, and
  // nothing may be created where the link points.
  ASSERT_EQ(::symlink("gone/Morvane.Ini", path.c_str()), 0);
  Outcome o = run({"set", path, "LOGIN"}, "neu\n");
  EXPECT_EQ(o.code, kToolFailed);
  EXPECT_NE(o.err.find("file refused"), std::string::npos) << o.err;
  EXPECT_FALSE(testing::fileExists(dir.file("gone")));
}

TEST_F(SettingsToolTest, FileThatCannotBeGivenBackToItsOwnerIsRefused) {
  // The file seam's tests hold the other cases of owner and group.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  ASSERT_EQ(run({"set", path, "LOGIN"}, "alt\n").code, kToolOk);
  // A user who could replace the file but not give it back to its owner.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // Together the two modes let any user write the file and create others beside it, so ordinary
  // permissions are not what makes the change fail.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string before = testing::readFile(path);
  EXPECT_EQ(testing::asNobody([&] {
              // The outcome travels back as a number, 0 for the expected refusal and 1 for
              // anything else, which the parent compares.
              Outcome o = run({"set", path, "LOGIN"}, "neu\n");
              return o.code == kToolFailed && o.err.find("file refused") != std::string::npos ? 0
                                                                                              : 1;
            }),
            0);
  EXPECT_EQ(testing::readFile(path), before);
}

TEST_F(SettingsToolTest, SimultaneousSetsLoseNoChange) {
  // All writers start from a file that does not exist yet. Each has to read it again once it holds
  // the lock; a writer that kept the records it read earlier would erase those added meanwhile.
  setAtOnce(
      12, [&](int) { return path; }, path);
}

TEST_F(SettingsToolTest, SignalEndsTheWaitForTheLockAndChangesNothing) {
  File held;
  ASSERT_EQ(openLockFile(path + ".lck", held), FileStatus::kOk);
  // Taken before the fork, so that the child finds the lock held whenever it gets there.
  ASSERT_TRUE(held.lockExclusive(0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without the handlers SIGTERM would kill the child outright, and `WIFEXITED` would be false.
    // With them the wait for the lock ends and the tool returns its own exit code.
    installInterruptHandlers();
    ::_exit(run({"set", path, "LOGIN"}, "kvsystem\n").code);
  }
  ::usleep(200'000);
  ::kill(child, SIGTERM);
  int status = 0;
  // Polls every 10 ms, so `waited` counts milliseconds of sleep. After about 5 seconds the child
  // is killed, which keeps a wait that ignores the signal from hanging the whole test run.
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; waited += 10) {
    if (waited == 5000) ::kill(child, SIGKILL);  // the wait did not end: fails below
    ::usleep(10'000);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kToolFailed) << status;
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

TEST_F(SettingsToolTest, ListNotesRecordsThatAnswerEveryLookup) {
  // In "a;;" the two semicolons are adjacent, so the section is empty; the index is 0 as well.
  // "stray" makes a third line, and since a record takes two lines it belongs to none.
  ASSERT_TRUE(ravlon::testing::writeFile(
      path, "a;;\r\n0;LOGIN;" + encipherText("kvsystem", kKey) + "\r\nstray"));
  Outcome o = run({"list", path});
  // All of this yields notes only: the key reads the one whole record, so the listing still
  // succeeds.
  EXPECT_EQ(o.code, kToolOk);
  EXPECT_NE(o.out.find("\t0\tLOGIN\tkvsystem\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("record 1 has an empty section or index 0"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("no whole record"), std::string::npos) << o.err;
}

TEST_F(SettingsToolTest, AFileThatIsNoSettingsFileIsNotRewritten) {
  const std::string record = "a;DB;\r\n1;LOGIN;" + encipherText("kvsystem", kKey) + "\r\n";
  struct Case {
    const char* name;
    std::string content;
    int code;
  };
  // Files that read as records, including an empty one, may be changed; a superfluous empty last
  // line does no harm. "ABCDEF" is hexadecimal but too short for a block's 16 digits, while the
  // sixteen x have the right length and are no digits. Refusals give `kToolFailed` and not
  // `kToolKey`, because the form is checked before the key.
  const Case cases[] = {
      {"empty file", "", kToolOk},
      {"records", record, kToolOk},
      {"records and an empty last line", record + "\r\n", kToolOk},
      {"one line", "* * * * * root /usr/bin/true\n", kToolFailed},
      {"two lines of something else", "PermitRootLogin no\nPort 22\n", kToolFailed},
      {"a value of no whole group", "a;DB;\r\n1;LOGIN;ABCDEF\r\n", kToolFailed},
      {"a value that is not hexadecimal", "a;DB;\r\n1;LOGIN;" + std::string(16, 'x') + "\r\n",
       kToolFailed},
      {"records and a stray line", record + "stray\r\n", kToolFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ravlon::testing::writeFile(path, c.content));
    Outcome o = run({"set", path, "NET8"}, "KVS01\n");
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.code == kToolOk) {
      EXPECT_EQ(readSetting("", "NET8", 0, path, kKey).view(), "KVS01");
    } else {
      EXPECT_NE(o.err.find("it is no settings file"), std::string::npos) << o.err;
      EXPECT_EQ(ravlon::testing::readFile(path), c.content);
    }
  }
}

// Root writing an installation's file: a link the installation's user
// planted towards a file of root's own is refused, and the file unchanged.
TEST_F(SettingsToolTest, AsRootALinkPlantedByAnotherUserIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act on another user's links";
  // Lets the other user pass through the test's folder to reach its own; writing there stays with
  // the owner.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("etc").c_str(), 0755), 0);
  const std::string victim = dir.file("etc/access.conf");
  ASSERT_TRUE(ravlon::testing::writeFile(victim, ""));  // empty: it reads as settings records
  ASSERT_EQ(::mkdir(dir.file("inst").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.file("inst").c_str(), testing::kNobody, testing::kNobody), 0);
  const std::string files = dir.file("inst/Files");
  // The user's links: the settings file itself, and a folder on its path.
  ASSERT_EQ(testing::asNobody([&] {
              return ::mkdir(files.c_str(), 0755) ||
                     ::symlink(victim.c_str(), (files + "/Morvane.Ini").c_str()) ||
                     ::symlink(dir.file("etc").c_str(), dir.file("inst/Linked").c_str());
            }),
            0);
  // The first path ends in the planted link, the second passes through one on the way to an
  // ordinary file. Both have to be refused, so checking the last component alone would not do.
  for (const std::string& given : {files + "/Morvane.Ini", dir.file("inst/Linked/access.conf")}) {
    SCOPED_TRACE(given);
    Outcome o = run({"set", given, "LOGIN"}, "kvsystem\n");
    EXPECT_EQ(o.code, kToolFailed);
    EXPECT_NE(o.err.find("file refused: the symbolic link"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("belongs to user 65534"), std::string::npos) << o.err;
  }
  EXPECT_EQ(ravlon::testing::readFile(victim), "");
  // No lock file may appear beside the target either: the path is refused before a lock would be
  // opened there.
  EXPECT_FALSE(ravlon::testing::fileExists(victim + ".lck"));
  // The user's own link to the user's own file is followed as before.
  const std::string own = files + "/Own.Ini";
  // `writeFile` returns true on success, hence the negation that fits it into a chain where 0
  // stands for success.
  ASSERT_EQ(testing::asNobody([&] {
              return !ravlon::testing::writeFile(files + "/real.ini", "") ||
                     ::symlink("real.ini", own.c_str());
            }),
            0);
  Outcome o = run({"set", own, "LOGIN"}, "kvsystem\n");
  ASSERT_EQ(o.code, kToolOk) << o.err;
  EXPECT_EQ(readSetting("", "LOGIN", 0, files + "/real.ini", kKey).view(), "kvsystem");
}

// Changes through a link and through the real path lock the same file.
TEST_F(SettingsToolTest, SetsThroughALinkAndTheRealPathLoseNoChange) {
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
  const std::string target = dir.file("real/Morvane.Ini");
  // The file has to exist before the writers start, because a link that leads nowhere is refused.
  ASSERT_TRUE(ravlon::testing::writeFile(target, ""));
  ASSERT_EQ(::symlink("real/Morvane.Ini", path.c_str()), 0);
  // Even numbers write through the link and odd ones through the real path. Were the lock placed
  // beside the path as given, the two groups would not exclude each other and could overwrite each
  // other's records.
  setAtOnce(
      16, [&](int i) { return i % 2 == 0 ? path : target; }, target);
  // The lock belongs beside the file the link leads to, so none may be left beside the link.
  EXPECT_FALSE(ravlon::testing::fileExists(path + ".lck"));
}

TEST_F(SettingsToolTest, TheNextSetRemovesWhatAKilledSetLeftBehind) {
  ASSERT_EQ(run({"set", path, "LOGIN"}, "kvsystem\n").code, kToolOk);
  // Has the form of a temporary name belonging to this settings file. The next `set` clears such
  // files once it holds the lock, when no other writer can still be using them.
  const std::string leftover = path + ".tmp-Ab12Cd";
  ASSERT_TRUE(ravlon::testing::writeFile(leftover, "enciphered half"));
  ASSERT_EQ(run({"set", path, "PASS"}, "geheim\n").code, kToolOk);
  EXPECT_FALSE(ravlon::testing::fileExists(leftover));
  std::vector<std::string> files = filesInDir();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Morvane.Ini", "Morvane.Ini.lck"}));
}

// A path changed to lead elsewhere while a change awaited the lock is
// followed anew: the change lands in the file the path now leads to.
TEST_F(SettingsToolTest, APathChangedWhileTheLockIsAwaitedIsResolvedAnew) {
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_TRUE(ravlon::testing::writeFile(dir.file("real/a.ini"), ""));
  ASSERT_TRUE(ravlon::testing::writeFile(dir.file("real/b.ini"), ""));
  ASSERT_EQ(::symlink("real/a.ini", path.c_str()), 0);
  // The same lock file that the tool opens for a.ini, created here in advance so that the child
  // meets it already locked.
  const int held = ::open(dir.file("real/a.ini.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(held);  // the child's copy would keep the lock held
    ::_exit(run({"set", path, "LOGIN"}, "kvsystem\n").code);
  }
  // Whether or not the child waits on the lock by now, it must end in b.ini.
  ::usleep(300 * 1000);
  // The link is switched while the lock is still held. Released first, the lock could go to the
  // child while the path still led to a.ini, and the change would rightly land there.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink("real/b.ini", path.c_str()), 0);
  ::close(held);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readSetting("", "LOGIN", 0, dir.file("real/b.ini"), kKey).view(), "kvsystem");
  // Having gained the lock on a.ini, the child resolves the path again, sees another place, gives
  // that lock up and takes the one for b.ini. The file it first waited for must therefore still be
  // empty.
  EXPECT_EQ(ravlon::testing::readFile(dir.file("real/a.ini")), "");
}

}  // namespace
}  // namespace ravlon
