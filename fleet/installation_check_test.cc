/*
 * Tests what the fleet checks and reports around its start: the settings file and its key, the
 * place of the run log, and the texts for database status codes. Settings cases each get a folder
 * of their own and expect a part of the failure's reason. The run log test instead leads one
 * folder through a series of states, each step building on the one before, so its order matters.
 * The last test holds the program's list of codes against the guide's text.
 */
#include "fleet/installation_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/files.h"
#include "fleet/database_causes.h"
#include "settings/blowfish.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::TempDir;
using ravlon::testing::writeFile;

constexpr const char* kKey = "QWERTZU";

// A settings file whose DB_SYSTEM is `dbSystem`, enciphered under kKey.
std::string settingsWith(const std::string& dbSystem) {
  // Only the value is enciphered; the field name beside it stays plain, and the lines end in CR
  // LF.
  return ";DB;\r\n1;DB_SYSTEM;" + encipherText(dbSystem, kKey) + "\r\n";
}

TEST(SettingsFileCheck, NamesTheFileTheFolderOrTheKeyThatIsWrong) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string key;
    const char* failure;  // a part of the reason; null: the check passes
    const char* found;    // the name read
    // Whether a note is expected although the check passes: only when the file was found under a
    // name of other case.
    bool noted;
  };
  // One name that differs in case only is accepted with a note, but two are refused, as neither
  // can be preferred. Those cases need a file system that tells case apart.
  const Case cases[] = {
      {"Readable", {{"Morvane.Ini", settingsWith("SQLITE")}}, kKey, nullptr, "Morvane.Ini", false},
      {"NoFile", {}, kKey, "Morvane.Ini does not exist (working directory ", "Morvane.Ini", false},
      {"OtherCase", {{"MORVANE.INI", settingsWith("SQLITE")}}, kKey, nullptr, "MORVANE.INI", true},
      {"TwoOtherCases",
       {{"MORVANE.INI", settingsWith("SQLITE")}, {"morvane.ini", settingsWith("SQLITE")}},
       kKey,
       "in case only: MORVANE.INI morvane.ini (working directory ",
       "Morvane.Ini",
       false},
      {"WrongKey",
       {{"Morvane.Ini", settingsWith("SQLITE")}},
       "ASDFGHJ",
       "the settings key does not decipher the settings file",
       "Morvane.Ini",
       false},
      // An unknown system is the connect's to report, with its status.
      {"UnknownSystem",
       {{"Morvane.Ini", settingsWith("postgres8")}},
       kKey,
       nullptr,
       "Morvane.Ini",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a file of one case cannot be found by the next.
    TempDir dir;
    for (const auto& [name, content] : c.files) ASSERT_TRUE(writeFile(dir.file(name), content));
    std::string found;
    std::string note;
    const Status status = checkSettingsFile(dir.file("Morvane.Ini"), c.key, found, note);
    if (c.failure == nullptr) {
      EXPECT_TRUE(status.ok()) << status.reason();
    } else {
      EXPECT_NE(status.reason().find(c.failure), std::string::npos) << status.reason();
    }
    // Checked for failures too: with no file, or two candidates, `found` still holds the path
    // asked for.
    EXPECT_EQ(found, dir.file(c.found));
    EXPECT_EQ(!note.empty(), c.noted) << note;
  }
}

TEST(RunLogCheck, MissingOrUnwritableFolderOrLogIsNamedAndNothingIsCreated) {
  TempDir dir;
  const std::string folder = dir.file("log");
  const std::string log = folder + "/RavlonLog.txt";
  // The text ends the folder's name, not the log's: a reason naming RavlonLog.txt would not match.
  EXPECT_NE(checkRunLog(log).reason().find("log does not exist"), std::string::npos);
  EXPECT_FALSE(ravlon::testing::fileExists(folder));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(checkRunLog(log).ok());  // no log yet: the first load makes it
  EXPECT_FALSE(ravlon::testing::fileExists(log));
  ASSERT_TRUE(writeFile(log, "x"));
  EXPECT_TRUE(checkRunLog(log).ok());
  ASSERT_EQ(::unlink(log.c_str()), 0);
  // The link's target does not exist. A check that followed the link would take this for a log not
  // yet made and pass it.
  ASSERT_EQ(::symlink("elsewhere.txt", log.c_str()), 0);
  EXPECT_NE(checkRunLog(log).reason().find("no regular file"), std::string::npos);
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
  EXPECT_NE(checkRunLog(log).reason().find("no regular file"), std::string::npos);
  ASSERT_EQ(::rmdir(log.c_str()), 0);
  // Root may write whatever the mode bits say, so taking the write bit away would prove nothing;
  // root tests as another user instead.
  if (::geteuid() == 0) {
    // The check is the effective user's: another user may not write a
    // folder of mode 0755 that root may.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // Only the child gives up root, for good; the parent keeps the rights it needs to clean up.
    // The child leaves by _exit, so it runs neither TempDir's destructor nor the remaining tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first: once the user is no longer root, setgid would be refused. Code 99
      // sets this failure apart from a wrong reason, which gives 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::_exit(checkRunLog(log).reason().find("not writable") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    // The owner may list and enter the folder but not create a log in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    EXPECT_NE(checkRunLog(log).reason().find("not writable"), std::string::npos);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
}

TEST(DatabaseCauses, EveryCodeStandsInTheGuidesTableOfDatabaseCodes) {
  std::ifstream file(RAVLON_GUIDE);
  std::stringstream text;
  text << file.rdbuf();
  const std::string guide = text.str();
  const std::size_t start = guide.find("### Database status codes");
  // Fatal, because substr throws when its start lies beyond the text.
  ASSERT_NE(start, std::string::npos);
  // Cuts at the next heading, so a code named elsewhere in the guide does not count. Without a
  // later heading the length is huge and substr stops at the end of the text.
  const std::string table = guide.substr(start, guide.find("\n#", start + 1) - start);
  for (const DatabaseCause& cause : databaseCauses()) {
    const std::string code = std::to_string(cause.status);
    // The code as a cell of its own, or one of several parted by " / ".
    const std::regex cell("\\| (.* / )?" + code + "( / [^|]*)? \\|");
    // For -12541 both "| -12541 |" and "| -12541 / -1 |" match, but "| -125410 |" does not.
    EXPECT_TRUE(std::regex_search(table, cell)) << code << " (" << cause.text << ")";
  }
  EXPECT_EQ(databaseStatusText(-12541), "status -12541 (no database server listening)");
  // A code without a known cause is shown as the bare number, with no empty brackets.
  EXPECT_EQ(databaseStatusText(-77777), "status -77777");
}

}  // namespace
}  // namespace ravlon::fleet
