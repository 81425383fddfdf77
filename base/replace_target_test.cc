/*
 * Checks on real files in a temporary folder how ReplaceTarget finds, reads and swaps a file. A
 * test resolves a path first, since read, replace, publish, openLock and removeLeftovers work on
 * what resolve found. Several tests then change the folder behind the target's back, to show which
 * calls notice and refuse and which carry on. The outcome comes back as a FileStatus, with the
 * reason kept in the fixture for failure messages. Tests about ownership need root and act as a
 * second user through asNobody; without root they are skipped, or leave out that part.
 */
#include "base/replace_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/as_nobody.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::asNobody;
using testing::fileExists;
using testing::kNobody;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Takes the mode with lstat, so a link would give its own mode and not that of the file it leads
// to. A failed lstat gives 0, which matches none of the modes expected here, so a file that is
// gone fails the comparison. The mask 07777 keeps the set-id and sticky bits beside the
// permissions.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Returns true when no temporary file of a replacement is left under `dir`.
bool noTemporaryLeft(const std::string& dir) {
  // The search goes down the whole tree, so a temporary file left beside a link's destination is
  // found as well as one beside the link. The path goes into the shell command unquoted and must
  // hold no spaces or shell characters.
  return ::system(("test -z \"$(find " + dir + " -name '*.tmp-*')\"").c_str()) == 0;
}

// GoogleTest builds a new fixture for each test, so neither files nor an old reason carry over
// from one test to the next.
class ReplaceTargetTest : public ::testing::Test {
 protected:
  // Returns the status of resolving, reading and replacing `path` with `content`.
  FileStatus replaceAt(const std::string& path, const std::string& content) {
    // The first step that fails ends the chain, and its status is the one returned: a path refused
    // by resolve never reaches replace. The read limit of 1 << 20 is 1 MiB, far above what these
    // tests write.
    ReplaceTarget target;
    std::string old;
    Status status = target.resolve(path);
    if (status.ok()) status = target.read(1 << 20, old);
    if (status.ok()) status = target.replace(content);
    return check(status);
  }
  // Returns the file status of `status`, its reason kept in `error`.
  FileStatus check(const Status& status) {
    // Stored on success too, so the reason belongs to the latest call checked. The tests can
    // stream `error` after an assertion because GoogleTest evaluates the message only once the
    // comparison, and with it this call, has run.
    error = status.reason();
    return status.file();
  }

  TempDir dir;
  std::string error;
};

TEST_F(ReplaceTargetTest, ReplaceKeepsModeAndWritesThroughALink) {
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir.file("real/settings.ini"), "old"));
  // Set by chmod so that the umask has no say, and unlike the 0600 a newly created file gets: a
  // replacement that forgot the old mode would show.
  ASSERT_EQ(::chmod(dir.file("real/settings.ini").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/settings.ini", dir.file("link.ini").c_str()), 0);
  ASSERT_EQ(replaceAt(dir.file("link.ini"), "new"), FileStatus::kOk) << error;
  EXPECT_EQ(readFile(dir.file("real/settings.ini")), "new");
  EXPECT_EQ(modeOf(dir.file("real/settings.ini")), 0640u);
  // lstat and not stat, which would follow the link. Had the new file been renamed over link.ini
  // itself, a regular file would stand here and real/settings.ini would still hold "old".
  struct stat info {};
  ASSERT_EQ(::lstat(dir.file("link.ini").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(noTemporaryLeft(dir.path()));
}

TEST_F(ReplaceTargetTest, ReplaceCreatesANewFileForTheOwnerOnly) {
  // Nothing exists at this path, so resolve and read must both succeed on an absent file for the
  // chain to get as far as replace.
  ASSERT_EQ(replaceAt(dir.file("new.ini"), "x"), FileStatus::kOk) << error;
  EXPECT_EQ(readFile(dir.file("new.ini")), "x");
  EXPECT_EQ(modeOf(dir.file("new.ini")), 0600u);
}

TEST_F(ReplaceTargetTest, ResolvesLinksAndDotsToTheRealPath) {
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("a/b").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(dir.file("a/b/f.ini"), "x"));
  ASSERT_EQ(::symlink("a/b", dir.file("folder").c_str()), 0);
  // The link's text counts from the real folder that holds it, a/b: "../b/f.ini" goes up to a,
  // then to a/b/f.ini. Reached as folder/rel and joined to that path as mere text, it would give
  // folder/../b/f.ini, hence b/f.ini at the top, which does not exist.
  ASSERT_EQ(::symlink("../b/f.ini", dir.file("a/b/rel").c_str()), 0);
  // The temporary folder may itself lie behind a link, so the expected path is made canonical too.
  // With a null buffer realpath allocates the result, which the caller must free.
  char* real = ::realpath(dir.file("a/b/f.ini").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string expected = real;
  std::free(real);
  struct Case {
    const char* name;
    std::string path;
    FileStatus status;
  };
  const Case cases[] = {
      {"file itself", dir.file("a/b/f.ini"), FileStatus::kOk},
      {"linked folder", dir.file("folder/f.ini"), FileStatus::kOk},
      {"dots", dir.file("a/./b/../b/f.ini"), FileStatus::kOk},
      {"relative link inside a linked folder", dir.file("folder/rel"), FileStatus::kOk},
      {"missing file", dir.file("a/gone"), FileStatus::kOk},  // created when written
      {"missing folder", dir.file("none/f.ini"), FileStatus::kMissing},
      {"a folder", dir.file("a/b"), FileStatus::kNotRegular},
      {"a trailing slash", dir.file("a/b/f.ini/"), FileStatus::kNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceTarget target;
    EXPECT_EQ(check(target.resolve(c.path)), c.status) << error;
    // a/gone resolves with kOk as well but names a file still to be created, so its path cannot
    // equal that of f.ini; exists() tells the two apart.
    if (c.status == FileStatus::kOk && target.exists()) {
      EXPECT_EQ(target.path(), expected);
    }
  }
}

TEST_F(ReplaceTargetTest, ADanglingLinkIsRefusedAndCreatesNothing) {
  // Unlike a plain absent name, which resolves with kOk and is created on writing, a link whose
  // destination is absent gives kMissing. Creating through it would make gone.ini, a name the
  // caller did not give.
  ASSERT_EQ(::symlink("gone.ini", dir.file("link.ini").c_str()), 0);
  EXPECT_EQ(replaceAt(dir.file("link.ini"), "x"), FileStatus::kMissing);
  EXPECT_FALSE(fileExists(dir.file("gone.ini")));
  EXPECT_NE(error.find("leads nowhere"), std::string::npos) << error;
}

TEST_F(ReplaceTargetTest, ReplaceKeepsTheOwnerAndGroupOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool byNobody;  // else by root
    FileStatus status;
  };
  // Nobody may write every file here (mode and directory), but may give a
  // file only to itself and to its own group.
  const Case cases[] = {
      {"root keeps another owner and group", kNobody, kNobody, 0666, false, FileStatus::kOk},
      {"root keeps another owner", kNobody, 0, 0666, false, FileStatus::kOk},
      {"root keeps another group", 0, kNobody, 0666, false, FileStatus::kOk},
      {"the set-id bits outlive the change of owner", kNobody, kNobody, 06755, false,
       FileStatus::kOk},
      {"the owner replaces its own file", kNobody, kNobody, 0666, true, FileStatus::kOk},
      {"another user's file is refused", 0, 0, 0666, true, FileStatus::kRefused},
      {"another user's group is refused", kNobody, 0, 0666, true, FileStatus::kRefused},
      {"another owner in the user's group is refused", 0, kNobody, 0666, true,
       FileStatus::kRefused},
  };
  // With the folder open to all, nobody could create a temporary file and rename it over the old
  // one. The refusals below therefore have to come from the owner and group, not from a lack of
  // rights in the folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.file("settings.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(path, "old"));
    // The owner is set before the mode because chown may clear the set-id bits. In the other order
    // the 06755 case could start out as 0755 and would no longer test what its name says.
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const auto replace = [&] { return static_cast<int>(replaceFile(path, "new").file()); };
    EXPECT_EQ(c.byNobody ? asNobody(replace) : replace(), static_cast<int>(c.status));
    // A refusal must leave the file as it was, so content, owner, group and mode are compared
    // after refusals as well as after successes.
    EXPECT_EQ(readFile(path), c.status == FileStatus::kOk ? "new" : "old");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
    // Masking with 07777 and not 0777 matters for 06755: the shorter mask would leave 0755 on one
    // side and hide the loss of the set-id bits.
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_TRUE(noTemporaryLeft(dir.path()));
  }
}

// Root follows a link only where its owner owns what it leads to: the
// installation's user may link to their own files, never to root's.
TEST_F(ReplaceTargetTest, RootFollowsNoLinkOfAnotherUserToAFileNotTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act on another user's links";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("root").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir.file("root/crontab"), "* * * * * root true\n"));
  ASSERT_EQ(::mkdir(dir.file("user").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.file("user").c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(writeFile(dir.file("user/own.ini"), "users"));
  ASSERT_EQ(::chown(dir.file("user/own.ini").c_str(), kNobody, kNobody), 0);
  // Links planted by the user: to root's file, to root's folder, to their own file.
  const std::string root = dir.file("root");
  // The links are made as nobody so that they belong to nobody, which is what root's resolve has
  // to judge. The chain of || stops at the first symlink that fails and then yields 1; it yields 0
  // only if all four were made. "chain" leads to "to-file" and from there to root's crontab, so it
  // takes two steps to leave the user's files.
  ASSERT_EQ(asNobody([&] {
              return ::symlink((root + "/crontab").c_str(), dir.file("user/to-file").c_str()) ||
                     ::symlink(root.c_str(), dir.file("user/to-folder").c_str()) ||
                     ::symlink("own.ini", dir.file("user/to-own").c_str()) ||
                     ::symlink("to-file", dir.file("user/chain").c_str());
            }),
            0);
  // Root's own link to root's file may be followed.
  ASSERT_EQ(::symlink((root + "/crontab").c_str(), dir.file("root/by-root").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    FileStatus status;
  };
  const Case cases[] = {
      {"user's link to root's file", dir.file("user/to-file"), FileStatus::kRefused},
      {"user's link to root's folder", dir.file("user/to-folder/crontab"), FileStatus::kRefused},
      {"root's link to root's file", dir.file("root/by-root"), FileStatus::kOk},
      {"user's link to the user's file", dir.file("user/to-own"), FileStatus::kOk},
      {"user's link to a link to root's file", dir.file("user/chain"), FileStatus::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceTarget target;
    EXPECT_EQ(check(target.resolve(c.path)), c.status) << error;
    if (c.status == FileStatus::kRefused) {
      // The file led to belongs to root, so the user named in the reason can only be the owner of
      // the link. The number is written out and must agree with the uid that asNobody takes on.
      EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
    }
  }
  // Root's links are followed by every user: an installation's folder that
  // root linked to the user's own.
  ASSERT_EQ(::symlink(dir.file("user").c_str(), dir.file("root/to-user").c_str()), 0);
  // Here the roles are reversed: nobody resolves through a link that belongs to root. The folders
  // on the way were made with 0755 so that another user can pass through them.
  EXPECT_EQ(asNobody([&] {
              ReplaceTarget target;
              return static_cast<int>(target.resolve(dir.file("root/to-user/own.ini")).file());
            }),
            static_cast<int>(FileStatus::kOk));
  // The same refusal through the full chain, as root, who could write the file by its rights
  // alone; the crontab must keep its line.
  EXPECT_EQ(replaceAt(dir.file("user/to-file"), "RAVLON"), FileStatus::kRefused);
  EXPECT_EQ(readFile(dir.file("root/crontab")), "* * * * * root true\n");
  EXPECT_TRUE(noTemporaryLeft(dir.path()));
}

TEST_F(ReplaceTargetTest, ReadsTheWholeFileUpToItsLimit) {
  ASSERT_TRUE(writeFile(dir.file("settings.ini"), "0123456789"));
  struct Case {
    std::size_t limit;
    FileStatus status;
  };
  // The limit is inclusive: the ten bytes fit a limit of 10, and a limit of 9 gives kTooBig
  // instead of the first nine bytes.
  for (const Case& c : {Case{10, FileStatus::kOk}, Case{9, FileStatus::kTooBig}}) {
    ReplaceTarget target;
    std::string content;
    error.clear();
    ASSERT_EQ(check(target.resolve(dir.file("settings.ini"))), FileStatus::kOk) << error;
    EXPECT_EQ(check(target.read(c.limit, content)), c.status) << c.limit;
    if (c.status == FileStatus::kOk) {
      EXPECT_EQ(content, "0123456789");
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, "file too big for a settings file");
    }
  }
}

TEST_F(ReplaceTargetTest, AFileSwappedAfterItWasResolvedIsRefused) {
  ASSERT_TRUE(writeFile(dir.file("settings.ini"), "old"));
  ASSERT_TRUE(writeFile(dir.file("other"), "other"));
  ReplaceTarget target;
  ASSERT_EQ(check(target.resolve(dir.file("settings.ini"))), FileStatus::kOk) << error;
  // The rename keeps the name but puts another file behind it. That file is regular and readable,
  // so only a comparison with the file found by resolve can tell the difference. Both read and
  // replace are tried, since a caller may reach replace after a read that was still in order.
  ASSERT_EQ(::rename(dir.file("other").c_str(), dir.file("settings.ini").c_str()), 0);
  std::string content;
  EXPECT_EQ(check(target.read(1 << 20, content)), FileStatus::kRefused);
  EXPECT_EQ(check(target.replace("new")), FileStatus::kRefused);
  EXPECT_EQ(readFile(dir.file("settings.ini")), "other");
  // A link put in its place is not followed.
  ASSERT_EQ(::rename(dir.file("settings.ini").c_str(), dir.file("other").c_str()), 0);
  ASSERT_EQ(::symlink("other", dir.file("settings.ini").c_str()), 0);
  EXPECT_EQ(check(target.read(1 << 20, content)), FileStatus::kRefused);
  EXPECT_EQ(check(target.replace("new")), FileStatus::kRefused);
  EXPECT_EQ(readFile(dir.file("other")), "other");
  // A file that appeared where none was is no more the one resolved.
  ReplaceTarget fresh;
  ASSERT_EQ(check(fresh.resolve(dir.file("new.ini"))), FileStatus::kOk) << error;
  ASSERT_TRUE(writeFile(dir.file("new.ini"), "planted"));
  EXPECT_EQ(check(fresh.replace("new")), FileStatus::kRefused);
  EXPECT_EQ(readFile(dir.file("new.ini")), "planted");
}

TEST_F(ReplaceTargetTest, AFolderSwappedForALinkIsNotWrittenThrough) {
  ASSERT_EQ(::mkdir(dir.file("files").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(dir.file("files/settings.ini"), "old"));
  ASSERT_TRUE(writeFile(dir.file("elsewhere/settings.ini"), "elsewhere"));
  ReplaceTarget target;
  ASSERT_EQ(check(target.resolve(dir.file("files/settings.ini"))), FileStatus::kOk) << error;
  // From here on the old path leads through the link to elsewhere/settings.ini, while the resolved
  // folder lives on as kept. A target that opened its path anew would read "elsewhere" and
  // overwrite the wrong file.
  ASSERT_EQ(::rename(dir.file("files").c_str(), dir.file("kept").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", dir.file("files").c_str()), 0);
  // The folder held open is the one resolved: the write lands there.
  std::string content;
  ASSERT_EQ(check(target.read(1 << 20, content)), FileStatus::kOk) << error;
  EXPECT_EQ(content, "old");
  ASSERT_EQ(check(target.replace("new")), FileStatus::kOk) << error;
  EXPECT_EQ(readFile(dir.file("kept/settings.ini")), "new");
  EXPECT_EQ(readFile(dir.file("elsewhere/settings.ini")), "elsewhere");
}

TEST_F(ReplaceTargetTest, LockFileLiesBesideTheResolvedFile) {
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(dir.file("real/settings.ini"), "x"));
  ASSERT_EQ(::symlink("real/settings.ini", dir.file("link.ini").c_str()), 0);
  ReplaceTarget target;
  ASSERT_EQ(check(target.resolve(dir.file("link.ini"))), FileStatus::kOk) << error;
  File lock;
  // The lock is named after the resolved file, so a writer coming through link.ini and one using
  // the real path meet at the same lock file.
  ASSERT_EQ(check(target.openLock(lock)), FileStatus::kOk) << error;
  EXPECT_TRUE(fileExists(dir.file("real/settings.ini.lck")));
  EXPECT_FALSE(fileExists(dir.file("link.ini.lck")));
  // A link planted as the lock file is not followed.
  ASSERT_EQ(::unlink(dir.file("real/settings.ini.lck").c_str()), 0);
  // Seen from real, "../victim" is a file in the folder above that does not exist yet. Opening the
  // lock with creation and following the link would make it, which the last check rules out.
  ASSERT_EQ(::symlink("../victim", dir.file("real/settings.ini.lck").c_str()), 0);
  EXPECT_EQ(check(target.openLock(lock)), FileStatus::kLink);
  EXPECT_FALSE(fileExists(dir.file("victim")));
}

TEST_F(ReplaceTargetTest, RemovesOnlyTheLeftoversOfItsOwnReplacements) {
  ASSERT_TRUE(writeFile(dir.file("settings.ini"), "x"));
  ASSERT_TRUE(writeFile(dir.file("victim"), "victim"));
  // What counts is the file's own name, ".tmp-" and exactly six characters. The kept names each
  // break this in one way or more: five or seven characters, another file's name, an underscore
  // for the dash, the lock's suffix, or a letter in front.
  const char* removed[] = {"settings.ini.tmp-a1B2c3", "settings.ini.tmp-zzzzzz"};
  const char* kept[] = {"settings.ini.tmp-abcde", "settings.ini.tmp-abcdefg",
                        "other.ini.tmp-abcdef",   "settings.ini.tmp_abcdef",
                        "settings.ini.lck",       "xsettings.ini.tmp-abcdef"};
  for (const char* name : removed) ASSERT_TRUE(writeFile(dir.file(name), "left"));
  for (const char* name : kept) ASSERT_TRUE(writeFile(dir.file(name), "kept"));
  // This name and the next two fit the pattern, with six characters each ("linkkk", "folder",
  // "nobody"). They must stay for what they are: a link, a folder and a file of another user.
  ASSERT_EQ(::symlink("victim", dir.file("settings.ini.tmp-linkkk").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("settings.ini.tmp-folder").c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_TRUE(writeFile(dir.file("settings.ini.tmp-nobody"), "theirs"));
    ASSERT_EQ(::chown(dir.file("settings.ini.tmp-nobody").c_str(), kNobody, kNobody), 0);
  }
  ReplaceTarget target;
  ASSERT_EQ(check(target.resolve(dir.file("settings.ini"))), FileStatus::kOk) << error;
  EXPECT_EQ(target.removeLeftovers(), 2);
  for (const char* name : removed) EXPECT_FALSE(fileExists(dir.file(name))) << name;
  for (const char* name : kept) EXPECT_TRUE(fileExists(dir.file(name))) << name;
  EXPECT_TRUE(fileExists(dir.file("settings.ini.tmp-linkkk")));
  EXPECT_EQ(readFile(dir.file("victim")), "victim");
  EXPECT_TRUE(fileExists(dir.file("settings.ini.tmp-folder")));
  if (root) {
    EXPECT_TRUE(fileExists(dir.file("settings.ini.tmp-nobody")));
  }
}

// Two writers of one file: the temporary file of the one still writing is
// locked and outlives the other's clean-up; one whose writer is gone goes.
TEST_F(ReplaceTargetTest, ALeftoverHeldByALiveWriterIsKept) {
  ASSERT_TRUE(writeFile(dir.file("fleet.prom"), "x"));
  ASSERT_TRUE(writeFile(dir.file("fleet.prom.tmp-Live01"), "being written"));
  ASSERT_TRUE(writeFile(dir.file("fleet.prom.tmp-Dead01"), "abandoned"));
  File writer(::open(dir.file("fleet.prom.tmp-Live01").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.isOpen());
  // An flock belongs to the open file and not to the process, so it also stands against a second
  // open of the same file in this process. That lets one test play both the live writer and the
  // one cleaning up.
  ASSERT_EQ(::flock(static_cast<int>(writer.handle()), LOCK_EX | LOCK_NB), 0);
  ReplaceTarget target;
  ASSERT_EQ(check(target.resolve(dir.file("fleet.prom"))), FileStatus::kOk) << error;
  EXPECT_EQ(target.removeLeftovers(), 1);
  EXPECT_TRUE(fileExists(dir.file("fleet.prom.tmp-Live01")));
  EXPECT_FALSE(fileExists(dir.file("fleet.prom.tmp-Dead01")));
  // Once its writer is gone, it goes too.
  writer.close();
  EXPECT_EQ(target.removeLeftovers(), 1);
  EXPECT_FALSE(fileExists(dir.file("fleet.prom.tmp-Live01")));
}

TEST_F(ReplaceTargetTest, PublishWritesANewFileOfTheCallerWithItsMode) {
  ASSERT_TRUE(writeFile(dir.file("fleet.prom"), "old"));
  // The resolved file has 0600 and the call below asks for 0644, so a mode carried over from
  // resolve would show.
  ASSERT_EQ(::chmod(dir.file("fleet.prom").c_str(), 0600), 0);
  ReplaceTarget target;
  ASSERT_EQ(check(target.resolve(dir.file("fleet.prom"))), FileStatus::kOk) << error;
  // Another writer replaced the file since: the last one wins.
  ASSERT_TRUE(writeFile(dir.file("other"), "another fleet's"));
  ASSERT_EQ(::rename(dir.file("other").c_str(), dir.file("fleet.prom").c_str()), 0);
  // The same swap makes replace refuse; publish must accept it, because it puts its content in
  // place of whatever stands there now.
  ASSERT_EQ(check(target.publish("new", 0644)), FileStatus::kOk) << error;
  EXPECT_EQ(readFile(dir.file("fleet.prom")), "new");
  EXPECT_EQ(modeOf(dir.file("fleet.prom")), 0644u);
  EXPECT_TRUE(noTemporaryLeft(dir.path()));
  if (::geteuid() == 0) {
    // The file now belongs to nobody, and the target is used again without a new resolve. Where
    // replace keeps the old owner, publish must leave a file of the caller, hence uid 0.
    ASSERT_EQ(::chown(dir.file("fleet.prom").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(check(target.publish("root's", 0644)), FileStatus::kOk) << error;
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("fleet.prom").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
}

}  // namespace
}  // namespace ravlon
