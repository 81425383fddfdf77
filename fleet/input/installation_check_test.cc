/*
 * Runs the installation checks on real files in temporary folders and compares what they report.
 * Two situations are set up in a forked child, so that the test process keeps its own rights and
 * mounts: one child gives up root, the other mounts a small tmpfs in a mount namespace of its own.
 * A child cannot report through the parent's assertions, so it answers with its exit code or
 * through a pipe. The free-space test needs root and is skipped without it.
 */
#include "fleet/input/installation_check.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "settings/blowfish.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using ravlon::testing::TempDir;
using ravlon::testing::writeFile;

constexpr const char* kKey = "QWERTZU";

// A settings file whose DB_SYSTEM is `dbSystem`, enciphered under kKey.
std::string settingsWith(const std::string& dbSystem) {
  // Only the value is enciphered; the rest of the row stays plain, so a wrong key spoils the value
  // while the row can still be found.
  return ";DB;\r\n1;DB_SYSTEM;" + encipherText(dbSystem, kKey) + "\r\n";
}

// Each case asks for Morvane.Ini, whatever names its files have. The case with two files needs a
// file system that tells upper from lower case, as otherwise the second file would replace the
// first.
TEST(SettingsFileCheck, NamesTheFileTheFolderOrTheKeyThatIsWrong) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string key;
    const char* failure;  // a part of the reason; null: the check passes
    const char* found;    // the name read
    bool noted;
  };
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
    // A new folder for each case, since a file left from the case before would change which names
    // match.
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
    // Checked for failures too: when no file or several files match, `found` must hold the path
    // that was asked for.
    EXPECT_EQ(found, dir.file(c.found));
    EXPECT_EQ(!note.empty(), c.noted) << note;
  }
}

// Takes one log path through its states in turn: no folder, no log, a regular log, a link, a
// directory, and last a folder without write permission. Each step removes what the one before
// left at the log's name.
TEST(RunLogCheck, MissingOrUnwritableFolderOrLogIsNamedAndNothingIsCreated) {
  TempDir dir;
  const std::string folder = dir.file("log");
  const std::string log = folder + "/RavlonLog.txt";
  EXPECT_NE(checkRunLog(log).reason().find("log does not exist"), std::string::npos);
  EXPECT_FALSE(ravlon::testing::fileExists(folder));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(checkRunLog(log).ok());  // no log yet: the first load makes it
  EXPECT_FALSE(ravlon::testing::fileExists(log));
  ASSERT_TRUE(writeFile(log, "x"));
  EXPECT_TRUE(checkRunLog(log).ok());
  ASSERT_EQ(::unlink(log.c_str()), 0);
  // The link's target does not exist. A check that followed the link would see a missing log and
  // pass, so the refusal shows that the link itself was looked at.
  ASSERT_EQ(::symlink("elsewhere.txt", log.c_str()), 0);
  EXPECT_NE(checkRunLog(log).reason().find("no regular file"), std::string::npos);
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
  EXPECT_NE(checkRunLog(log).reason().find("no regular file"), std::string::npos);
  ASSERT_EQ(::rmdir(log.c_str()), 0);
  // Root may write whatever the mode bits say, so a run as root needs a child with another user's
  // rights to see the refusal.
  if (::geteuid() == 0) {
    // The check is the effective user's: another user may not write a
    // folder of mode 0755 that root may.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The temporary folder was opened to 0755 as well: without the right to search it, the child
    // could not reach the log folder, and the check would report that as missing.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. The child leaves by _exit, which neither runs the parent's exit handlers nor writes
      // out its copied buffers a second time.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::_exit(checkRunLog(log).reason().find("not writable") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    // Mode 0500 lets the owner list and search the folder but not create a file in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    EXPECT_NE(checkRunLog(log).reason().find("not writable"), std::string::npos);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
}

// Returns the reason checkRunLogSpace gives for a log on a tmpfs of `size`
// with `filled` bytes written to it, "ok" when it passes; empty when the
// file system could not be made. Runs in a child of its own mount
// namespace, so that the mount ends with it.
std::string spaceReasonOnTmpfs(const std::string& folder, const char* size, std::size_t filled) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string options = std::string("size=") + size;
    // The new namespace starts with a copy of the parent's mounts, which may still pass changes on
    // to each other. Making the whole tree private before the tmpfs is mounted keeps that mount
    // from appearing outside the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(1);
    }
    if (filled > 0 && !writeFile(folder + "/RavlonLog.txt", std::string(filled, 'x'))) ::_exit(1);
    const Status checked = checkRunLogSpace(folder + "/RavlonLog.txt");
    const std::string reason = checked.ok() ? "ok" : checked.reason();
    // A short write counts as a failure, so that the parent never compares half a reason.
    const bool written =
        ::write(out[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string reason;
  char buffer[512];
  // Reads until the child's end closes. The parent has to close its own writing end before this
  // loop, or read would wait for ever. Reading comes before waitpid so that a child with a full
  // pipe could still finish.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any other exit gives an empty text, which differs from "ok" and from a reason, so the caller
  // can tell a failed mount from a failed check.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reason : std::string();
}

// 10m is 10 * 1048576 = 10485760 bytes, just enough to pass. In the third case 3u << 20 bytes, 3
// MiB, are written to a file system of 12 MiB, which leaves the 9.0 MiB of the message.
TEST(RunLogCheck, LessSpaceThanOneRolloverIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir dir;
  const std::string folder = dir.file("log");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* size;
    std::size_t filled;
    const char* reason;
  };
  const Case cases[] = {
      {"12m", 0, "ok"},
      {"10m", 0, "ok"},  // exactly one rollover's worth
      {"12m", 3u << 20,
       "has 9.0 MiB free for this user, less than the 10485760 bytes of one rollover: once it "
       "is full, every load's record is lost"},
      {"600k", 0, "has 600 KiB free for this user"},
  };
  // The cases can share one folder, because each mount disappears with the child that made it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " less " + std::to_string(c.filled));
    const std::string reason = spaceReasonOnTmpfs(folder, c.size, c.filled);
    ASSERT_FALSE(reason.empty()) << "no tmpfs could be mounted";
    if (std::string(c.reason) == "ok") {
      EXPECT_EQ(reason, "ok");
    } else {
      EXPECT_NE(
          reason.find("the file system of the run log " + folder + "/RavlonLog.txt " + c.reason),
          std::string::npos)
          << reason;
    }
  }
}

TEST(DefinitionFileCheck, NamesEachLineTheLoadsNeverReadInWords) {
  TempDir dir;
  // The last key is split into two literals because a hex escape takes in every hex digit that
  // follows: \x1B2 would be read as one escape, not as the escape byte and a 2.
  ASSERT_TRUE(writeFile(dir.file("ravlonistry.sqlite.ini"),
                        "[REGVAL]\r\n"
                        "SQL001=select a, b, c\r\n"
                        "SQL02=from t\r\n"
                        "SQL003=where x = $parm01\r\n"
                        "[TYPE]\r\n"
                        "TYP001=STRING,STRING\r\n"
                        "TYP002=\r\n"
                        "TYP003=STRING\r\n"
                        "TYP001=NUMBER\r\n"
                        "[NAME]\r\n"
                        "NAM001=A,B,C\r\n"
                        "[NAME]\r\n"
                        "NAM\x1B"
                        "2=D\r\n"));
  EXPECT_EQ(
      unreadDefinitionLines(dir.path(), "SQLITE"),
      (std::vector<std::string>{
          "line 3 of ravlonistry.sqlite.ini, SQL02 in [REGVAL], is never read: the list reads "
          "SQL001, SQL002, ... in turn",
          "line 4 of ravlonistry.sqlite.ini, SQL003 in [REGVAL], is never read: SQL002 is "
          "missing, which ends the list",
          "line 8 of ravlonistry.sqlite.ini, TYP003 in [TYPE], is never read: TYP002 on line "
          "7 is empty, which ends the list",
          "line 9 of ravlonistry.sqlite.ini, TYP001 in [TYPE], is never read: line 6 gives "
          "the key first, and the first counts",
          "line 13 of ravlonistry.sqlite.ini, NAM\\x1B2 in [NAME], is never read: it stands "
          "in a second [NAME]; only the one on line 10 is read",
      }));
  // No file, or two that match in other cases: the loads say so themselves.
  EXPECT_TRUE(unreadDefinitionLines(dir.path(), "POSTGRES").empty());
  // Now two names differ from the wanted one in case only, so no file is chosen, and the unread
  // SQL002 in the new one is not reported.
  ASSERT_TRUE(writeFile(dir.file("RAVLONISTRY.SQLITE.Ini"), "[REGVAL]\r\nSQL002=x\r\n"));
  EXPECT_TRUE(unreadDefinitionLines(dir.path(), "SQLITE").empty());
}

}  // namespace
}  // namespace ravlon::fleet
