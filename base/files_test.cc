/*
 * Runs the file functions of base against real files, links, FIFOs and pipes in a temporary folder
 * and compares the status, the content and the mode bits that come back. Many tests walk a table
 * of cases, with the case's name put in the trace so that a failure names its row. Where a test
 * changes something the whole process shares (descriptor 0, the umask, the working directory), it
 * saves the old state and puts it back before it checks the results. Tests about missing rights
 * run their body through asNobody, since root passes permission checks that should fail.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Looks at the path itself, not through a link, and masks off the file type bits, so that a result
// compares directly with a value such as 0600. A failed lstat gives 0, which reads the same as a
// file of mode 0000.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// GoogleTest builds a new fixture object for each test, so names like "f" or "log" can be used
// again in every test without meeting an older file.
class FilesTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FilesTest, OpenForReadingRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // would block a plain open
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(dir.file("plain"), "text"));
  ASSERT_EQ(::symlink("plain", dir.file("link").c_str()), 0);
  struct Case {
    const char* name;
    FileStatus status;
  };
  // The folder and the FIFO do open for reading (O_NONBLOCK keeps the FIFO from waiting for a
  // writer); it is the type check on the descriptor that refuses them. "plain/below" fails with
  // ENOTDIR, which counts as missing just as ENOENT does.
  const Case cases[] = {
      {"plain", FileStatus::kOk},        {"link", FileStatus::kOk},
      {"fifo", FileStatus::kNotRegular}, {"folder", FileStatus::kNotRegular},
      {"missing", FileStatus::kMissing}, {"plain/below", FileStatus::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    EXPECT_EQ(openForReading(dir.file(c.name), file), c.status);
    EXPECT_EQ(file.isOpen(), c.status == FileStatus::kOk);
  }
  EXPECT_EQ(openForReading("/dev/null", *std::make_unique<File>()), FileStatus::kNotRegular);
}

TEST_F(FilesTest, OpenToOthersComesFromTheModeBits) {
  ASSERT_TRUE(writeFile(dir.file("f"), "x"));
  // Any single bit for group or others counts, even one without read: 0610 & 077 is 010, so the
  // file is open to others, while 0600 and 0400 leave 0. The owner may read in every one of these
  // modes, so the open itself succeeds.
  for (mode_t mode : {0600, 0400, 0640, 0604, 0610}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(dir.file("f").c_str(), mode), 0);
    File file;
    ASSERT_EQ(openForReading(dir.file("f"), file), FileStatus::kOk);
    EXPECT_EQ(file.openToOthers(), (mode & 077) != 0);
  }
}

TEST_F(FilesTest, ReadWholeStopsAtItsLimit) {
  ASSERT_TRUE(writeFile(dir.file("f"), std::string(10000, 'a')));
  std::string content;
  // The limit is inclusive: 10000 bytes pass a limit of 10000, and 9999 is the first limit that
  // refuses them.
  EXPECT_EQ(readWhole(dir.file("f"), 10000, content), FileStatus::kOk);
  EXPECT_EQ(content.size(), 10000u);
  EXPECT_EQ(readWhole(dir.file("f"), 9999, content), FileStatus::kTooBig);
  EXPECT_EQ(readWhole(dir.file("none"), 10, content), FileStatus::kMissing);
}

// A list handed over as `<(command)` is a pipe whose writer may be slow: the
// stream waits for it and reads to its end.
TEST_F(FilesTest, StreamReadsAFileOrAPipeToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t writer = ::fork();
  // The child writes one line, sleeps 200 ms and writes the other, so the reader is likely to find
  // the pipe empty with its writer still alive. It leaves through _exit, so that it neither goes
  // on with the test nor runs the exit handlers copied from the parent.
  if (writer == 0) {
    ::close(fds[0]);
    const bool first = ::write(fds[1], "t1\n", 3) == 3;
    ::usleep(200 * 1000);
    ::_exit(first && ::write(fds[1], "t2\n", 3) == 3 ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent's own write end has to be closed by now: while any copy of it stays open, the read
  // below would never come to an end of file.
  File file;
  // Opening the pipe through /proc/self/fd gives a separate open of the same pipe, so fds[0] can
  // be closed afterwards and the stream still reads. openStream clears O_NONBLOCK again, without
  // which a read during the child's pause would fail instead of waiting.
  ASSERT_EQ(openStream("/proc/self/fd/" + std::to_string(fds[0]), file), FileStatus::kOk);
  ::close(fds[0]);
  std::string content;
  EXPECT_EQ(readRest(file, 100, content), FileStatus::kOk);
  EXPECT_EQ(content, "t1\nt2\n");
  int status = 0;
  ::waitpid(writer, &status, 0);

  ASSERT_TRUE(writeFile(dir.file("list"), "a\nb\n"));
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  // Each openStream on the list starts again at its first byte. The list has 4 bytes, so a limit
  // of 4 takes it whole and a limit of 3 gives kTooBig.
  EXPECT_EQ(openStream(dir.file("list"), file), FileStatus::kOk);
  EXPECT_EQ(readRest(file, 4, content), FileStatus::kOk);
  EXPECT_EQ(content, "a\nb\n");
  EXPECT_EQ(openStream(dir.file("list"), file), FileStatus::kOk);
  EXPECT_EQ(readRest(file, 3, content), FileStatus::kTooBig);
  EXPECT_EQ(openStream(dir.file("folder"), file), FileStatus::kNotRegular);
  EXPECT_EQ(openStream("/dev/null", file), FileStatus::kNotRegular);
  EXPECT_EQ(openStream(dir.file("none"), file), FileStatus::kMissing);
  // openStream lets go of the handed-in file before it tries the path, so a refused open does not
  // leave the previous stream in place.
  EXPECT_FALSE(file.isOpen());
}

TEST_F(FilesTest, StandardInputIsReadThroughACopy) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Three bytes fit into the pipe's buffer, so this write does not wait although nobody reads yet.
  ASSERT_EQ(::write(fds[1], "t1\n", 3), 3);
  ::close(fds[1]);
  // From here until descriptor 0 is put back only EXPECT is used: an ASSERT that failed would
  // return early and leave the pipe as the standard input of later tests.
  const int saved = ::dup(0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  std::string content;
  {
    File file;
    EXPECT_EQ(openStandardInput(file), FileStatus::kOk);
    EXPECT_EQ(readRest(file, 100, content), FileStatus::kOk);
  }
  // Noted before dup2 restores descriptor 0, because dup2 would open the number again and hide
  // that it had been closed. F_GETFD fails only on a descriptor that is not open.
  const bool stillOpen = ::fcntl(0, F_GETFD) != -1;
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(content, "t1\n");
  EXPECT_TRUE(stillOpen);
}

// A report is opened as the log is, but emptied: nothing but a regular file
// of its own is touched, and a FIFO does not hang the open.
TEST_F(FilesTest, RewritingEmptiesARegularFileAndTouchesNothingElse) {
  ASSERT_TRUE(writeFile(dir.file("old"), "an older report"));
  ASSERT_TRUE(writeFile(dir.file("target"), "kept"));
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    FileStatus status;
  };
  // The links are refused by O_NOFOLLOW with ELOOP, even the dangling one, whose target O_CREAT
  // must not create. A write-only, non-blocking open of a FIFO without a reader fails with ENXIO,
  // and "none/new" is missing because O_CREAT makes no folders.
  const Case cases[] = {
      {"old", FileStatus::kOk},          {"new", FileStatus::kOk},
      {"link", FileStatus::kLink},       {"dangling", FileStatus::kLink},
      {"fifo", FileStatus::kNotRegular}, {"none/new", FileStatus::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    EXPECT_EQ(openForRewriting(dir.file(c.name), file), c.status);
    EXPECT_EQ(file.isOpen(), c.status == FileStatus::kOk);
    if (file.isOpen()) {
      EXPECT_TRUE(file.writeAll("line\r\n"));
    }
  }
  // The new text has 6 bytes and the old one had 15, so without the truncation the last 9 old
  // bytes would still follow it.
  EXPECT_EQ(readFile(dir.file("old")), "line\r\n");
  EXPECT_EQ(readFile(dir.file("target")), "kept");
  EXPECT_FALSE(fileExists(dir.file("nowhere")));
}

TEST_F(FilesTest, PrivateAppendingCreatesForTheOwnerAlone) {
  File file;
  ASSERT_EQ(openPrivateForAppending(dir.file("capture"), file), FileStatus::kOk);
  EXPECT_TRUE(file.writeAll("PASS x\r\n"));
  // The mode is given at creation as 0600, and a umask can only take bits away, so no usual umask
  // lets group or others in.
  EXPECT_EQ(modeOf(dir.file("capture")), 0600u);
  ASSERT_EQ(::symlink("capture", dir.file("link").c_str()), 0);
  EXPECT_EQ(openPrivateForAppending(dir.file("link"), file), FileStatus::kLink);
}

TEST_F(FilesTest, AppendingFollowsNoLinkAndCreatesNothingThroughOne) {
  ASSERT_TRUE(writeFile(dir.file("target"), "kept"));
  ASSERT_EQ(::symlink("target", dir.file("log").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  File file;
  EXPECT_EQ(openForAppending(dir.file("log"), file), FileStatus::kLink);
  EXPECT_EQ(openForAppending(dir.file("dangling"), file), FileStatus::kLink);
  EXPECT_EQ(openLockFile(dir.file("dangling"), file), FileStatus::kLink);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(readFile(dir.file("target")), "kept");
  EXPECT_FALSE(fileExists(dir.file("nowhere")));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The two opens reach the same status by different ways: the write-only open for appending fails
  // with ENXIO, while the lock file's O_RDWR open succeeds on a Linux FIFO and is then refused by
  // the type check.
  EXPECT_EQ(openForAppending(dir.file("fifo"), file), FileStatus::kNotRegular);
  EXPECT_EQ(openLockFile(dir.file("fifo"), file), FileStatus::kNotRegular);
}

TEST_F(FilesTest, AppendingGivesTheSizeAfterTheWrite) {
  ASSERT_TRUE(writeFile(dir.file("log"), "12345"));
  File file;
  ASSERT_EQ(openForAppending(dir.file("log"), file), FileStatus::kOk);
  ASSERT_TRUE(file.writeAll("678\r\n"));
  // An appending write moves the offset to the end of the file first, so the position afterwards
  // is the whole size: 5 bytes there and 5 written make 10, not 5.
  EXPECT_EQ(file.position(), 10);
  FileIdentity opened;
  FileIdentity looked;
  int64_t size = 0;
  ASSERT_TRUE(file.identity(opened));
  ASSERT_EQ(linkIdentity(dir.file("log"), looked, size), FileStatus::kOk);
  // One identity comes from the open descriptor and the other from the path, so their being equal
  // shows that the path still names the file that is open.
  EXPECT_EQ(opened, looked);
  EXPECT_EQ(size, 10);
}

TEST_F(FilesTest, CreatedFilesTakeTheUmask) {
  for (mode_t mask : {022, 002, 077}) {
    SCOPED_TRACE(mask);
    const mode_t saved = ::umask(mask);
    File log;
    File lock;
    ::unlink(dir.file("log").c_str());
    ::unlink(dir.file("lck").c_str());
    // The umask acts only when a file is created, which is why both names are unlinked first in
    // each round. For example, 0666 & ~022 gives 0644 and 0666 & ~077 gives 0600.
    EXPECT_EQ(openForAppending(dir.file("log"), log), FileStatus::kOk);
    EXPECT_EQ(openLockFile(dir.file("lck"), lock), FileStatus::kOk);
    ::umask(saved);
    EXPECT_EQ(modeOf(dir.file("log")), 0666 & ~mask);
    EXPECT_EQ(modeOf(dir.file("lck")), 0666 & ~mask);
  }
}

TEST_F(FilesTest, LockFileThatCannotBeWrittenIsOpenedForReading) {
  ASSERT_TRUE(writeFile(dir.file("lck"), ""));
  ASSERT_EQ(::chmod(dir.file("lck").c_str(), 0444), 0);
  // The other user must be able to pass through the folder to reach the lock file; otherwise the
  // open would fail for the folder's sake.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("lck");
  // Mode 0444 makes the O_RDWR open fail with EACCES, and openLockFile then tries O_RDONLY; flock
  // needs no write access. The results 1 and 2 tell a failed open from a failed lock.
  EXPECT_EQ(asNobody([&] {
              File lock;
              if (openLockFile(path, lock) != FileStatus::kOk) return 1;
              return lock.lockExclusive(0) ? 0 : 2;
            }),
            0);
}

TEST_F(FilesTest, HeldLockEndsABoundedWait) {
  File first;
  File second;
  // flock ties a lock to the open, not to the process, so two opens of one file compete here just
  // as two processes would.
  ASSERT_EQ(openLockFile(dir.file("lck"), first), FileStatus::kOk);
  ASSERT_EQ(openLockFile(dir.file("lck"), second), FileStatus::kOk);
  ASSERT_TRUE(first.lockExclusive(0));
  // With a limit of 30 the lock is tried at 0, 10, 20 and 30 ms of counted pauses and then given
  // up; a limit of 0 means a single try.
  EXPECT_FALSE(second.lockExclusive(30));
  first.close();
  EXPECT_TRUE(second.lockExclusive(0));
}

TEST_F(FilesTest, FactsTellWhatIsAtAPathWithOrWithoutItsLink) {
  ASSERT_TRUE(writeFile(dir.file("plain"), "text"));
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("plain", dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("folder", dir.file("folder-link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
  constexpr Links kFollow = Links::kFollow;
  constexpr Links kNoFollow = Links::kNoFollow;
  struct Case {
    const char* name;
    Links links;
    FileStatus status;
    FileKind kind;  // when kOk
  };
  // A dangling link is missing only when followed, and a loop gives kLink from ELOOP only when
  // followed; looked at themselves, both are ordinary links. The empty kinds are not compared,
  // since the loop goes on to the next row when the status is not kOk.
  const Case cases[] = {
      {"plain", kFollow, FileStatus::kOk, FileKind::kRegular},
      {"plain", kNoFollow, FileStatus::kOk, FileKind::kRegular},
      {"link", kFollow, FileStatus::kOk, FileKind::kRegular},
      {"link", kNoFollow, FileStatus::kOk, FileKind::kLink},
      {"folder", kFollow, FileStatus::kOk, FileKind::kDirectory},
      {"folder-link", kFollow, FileStatus::kOk, FileKind::kDirectory},
      {"folder-link", kNoFollow, FileStatus::kOk, FileKind::kLink},
      {"fifo", kFollow, FileStatus::kOk, FileKind::kOther},
      {"dangling", kFollow, FileStatus::kMissing, {}},
      {"dangling", kNoFollow, FileStatus::kOk, FileKind::kLink},
      {"loop-a", kFollow, FileStatus::kLink, {}},
      {"loop-a", kNoFollow, FileStatus::kOk, FileKind::kLink},
      {"missing", kFollow, FileStatus::kMissing, {}},
      {"plain/below", kNoFollow, FileStatus::kMissing, {}},
  };
  FileFacts plain;
  ASSERT_EQ(fileFacts(dir.file("plain"), kNoFollow, plain), FileStatus::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == kFollow ? " followed" : " itself"));
    FileFacts facts;
    ASSERT_EQ(fileFacts(dir.file(c.name), c.links, facts), c.status);
    if (c.status != FileStatus::kOk) continue;
    EXPECT_EQ(facts.kind, c.kind);
    // A followed link has the identity of what it leads to, an unfollowed
    // one its own.
    const bool isPlain = c.kind == FileKind::kRegular;
    // Every row of kind kRegular leads to "plain", so the kind alone tells when the identities
    // have to agree.
    EXPECT_EQ(facts.identity == plain.identity, isPlain);
  }
}

TEST_F(FilesTest, SameFileIsOneFileByAnyOfItsNames) {
  ASSERT_TRUE(writeFile(dir.file("a"), "same"));
  ASSERT_TRUE(writeFile(dir.file("copy"), "same"));
  ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", dir.file("soft").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  // "copy" has the same content but an inode of its own, so content does not make two files the
  // same. Two different texts for a path where nothing exists do not match, even if they would
  // lead to one place.
  const Case cases[] = {
      {dir.file("a"), dir.file("a"), true},
      {dir.file("a"), dir.file("sub/../a"), true},
      {dir.file("a"), dir.file("hard"), true},
      {dir.file("soft"), dir.file("a"), true},
      {dir.file("a"), dir.file("copy"), false},
      {dir.file("a"), dir.file("none"), false},
      {dir.file("none"), dir.file("sub/../none"), false},
      {dir.file("none"), dir.file("none"), true},  // one text, whatever is there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " and " + c.b);
    EXPECT_EQ(sameFile(c.a, c.b), c.same);
    EXPECT_EQ(sameFile(c.b, c.a), c.same);
  }
}

TEST_F(FilesTest, AccessIsCheckedForTheEffectiveUser) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t mode;
  } files[] = {{"r", 0444}, {"rx", 0555}, {"none", 0000}};
  for (const auto& f : files) {
    ASSERT_TRUE(writeFile(dir.file(f.name), "#!/bin/sh\n"));
    ASSERT_EQ(::chmod(dir.file(f.name).c_str(), f.mode), 0);
  }
  struct Case {
    const char* name;
    unsigned rights;
    FileStatus status;
  };
  // All the rights asked for must be granted together: "r" can be read, yet asking to read and
  // write fails.
  const Case cases[] = {
      {"r", kMayRead, FileStatus::kOk},
      {"r", kMayRead | kMayWrite, FileStatus::kFailed},
      {"r", kMayRun, FileStatus::kFailed},
      {"rx", kMayRead | kMayRun, FileStatus::kOk},
      {"rx", kMayWrite, FileStatus::kFailed},
      {"none", kMayRead, FileStatus::kFailed},
      {"none", 0, FileStatus::kOk},  // nothing asked: there is a file
      {"missing", kMayRead, FileStatus::kMissing},
      {"r/below", kMayRead, FileStatus::kMissing},
      {"", kMayRun, FileStatus::kMissing},
  };
  const std::string folder = dir.path();
  // The user runs as nobody when the test runs as root, whom no mode stops.
  EXPECT_EQ(asNobody([&] {
              int failed = 0;
              for (const Case& c : cases) {
                // An empty name stays an empty path; joined to the folder it would name the folder
                // itself, which exists.
                const std::string path = *c.name == '\0' ? "" : folder + "/" + c.name;
                if (checkAccess(path, c.rights) != c.status) {
                  std::fprintf(stderr, "%s %u: not as expected\n", c.name, c.rights);
                  failed = 1;
                }
              }
              // The system's words come with a wanting right.
              checkAccess(folder + "/r", kMayWrite);
              // lastFileError reads errno, so it has to come straight after the failed check,
              // before another call can change it.
              if (lastFileError() != std::strerror(EACCES)) failed = 1;
              return failed;
            }),
            0);
  if (::geteuid() != 0) return;
  // A set-user-id program: the check is the effective user's, not the real
  // one's (root, who may write anything).
  ASSERT_TRUE(writeFile(dir.file("w"), ""));
  ASSERT_EQ(::chmod(dir.file("w").c_str(), 0644), 0);
  // The statement runs in a child process, so the changed user ids do not reach the later tests.
  // With real user 0 and effective user nobody, a check of the real user would grant writing to
  // the 0644 file. Exit code 2 means that the ids could not be set.
  EXPECT_EXIT(
      {
        if (::setresuid(0, kNobody, 0) != 0) ::_exit(2);
        ::_exit(checkAccess(folder + "/w", kMayWrite) == FileStatus::kFailed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A copy of this test program in a folder deeper than the first try of
// executablePath holds: run with the variable set, it writes what it finds
// of itself to the file the variable names.
TEST_F(FilesTest, ExecutablePathComesWholeFromADeepFolder) {
  static constexpr const char* kOut = "RAVLON_TEST_EXECUTABLE_PATH_OUT";
  // The copy started below enters this same test; the variable makes it write its answer and
  // return instead of copying itself again.
  if (const char* out = std::getenv(kOut)) {
    ASSERT_TRUE(writeFile(out, executablePath()));
    return;
  }
  std::string folder = dir.path();
  // Six levels of 61 characters add 366 to the path and "/files_copy" adds 11, so it exceeds the
  // 256 bytes of the first buffer wherever the temporary folder lies.
  for (int level = 0; level < 6; ++level) {
    folder += "/" + std::string(60, static_cast<char>('a' + level));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  const std::string copy = folder + "/files_copy";
  ASSERT_TRUE(writeFile(copy, readFile("/proc/self/exe")));
  ASSERT_EQ(::chmod(copy.c_str(), 0700), 0);
  const std::string out = dir.file("found");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kOut, out.c_str(), 1);
    ::execl(copy.c_str(), copy.c_str(),
            "--gtest_filter=FilesTest.ExecutablePathComesWholeFromADeepFolder",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // /proc/self/exe gives the path with its links resolved, so the expected text is resolved too,
  // in case the temporary folder is reached through a link.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(copy.c_str(), nullptr), &std::free);
  ASSERT_TRUE(real);
  EXPECT_GT(std::strlen(real.get()), 360u);
  EXPECT_EQ(readFile(out), real.get());
}

TEST_F(FilesTest, FileNameIsMatchedInAnotherCaseOnlyWhenOneNameFits) {
  using Kind = NameMatch::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> present;  // names in the folder
    const char* asked;
    Kind kind;
    std::string found;  // the name the path ends in
    std::vector<std::string> names;
  };
  // An exact name wins at once, without a search, so its list of names stays empty although
  // another case is present. "Morvane.Ini.lck" differs in length and does not count. Several
  // fitting names come back sorted, as the folder's own order is not fixed, and the path stays as
  // it was asked for.
  const Case cases[] = {
      {"Exact", {"Morvane.Ini", "MORVANE.INI"}, "Morvane.Ini", Kind::kExact, "Morvane.Ini", {}},
      {"OtherCase",
       {"MORVANE.INI", "Morvane.Ini.lck"},
       "Morvane.Ini",
       Kind::kOtherCase,
       "MORVANE.INI",
       {"MORVANE.INI"}},
      {"TwoOtherCases",
       {"MORVANE.INI", "morvane.ini"},
       "Morvane.Ini",
       Kind::kAmbiguous,
       "Morvane.Ini",
       {"MORVANE.INI", "morvane.ini"}},
      {"None", {"Morvane.In"}, "Morvane.Ini", Kind::kNone, "Morvane.Ini", {}},
      // ASCII case only: a Latin-1 letter in another case is another name.
      {"Latin1LetterIsNotFolded",
       {"\xC4rger.ini"},
       "\xE4rger.ini",
       Kind::kNone,
       "\xE4rger.ini",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    for (const std::string& name : c.present) ASSERT_TRUE(writeFile(folder.file(name), "x"));
    const NameMatch match = matchFileName(folder.file(c.asked));
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_EQ(match.path, folder.file(c.found));
    EXPECT_EQ(match.names, c.names);
  }
  // Only the last name: a folder in another case is not looked for.
  ASSERT_EQ(::mkdir(dir.file("FILES").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(dir.file("FILES/Morvane.Ini"), "x"));
  // The folder "Files" does not exist under that spelling, so it cannot be listed and the match
  // keeps its initial kind, with the path unchanged.
  EXPECT_EQ(matchFileName(dir.file("Files/Morvane.Ini")).kind, NameMatch::Kind::kExact);
  // A bare name is looked for in the working directory.
  const std::string before = currentDirectory();
  ASSERT_TRUE(writeFile(dir.file("RAVLONISTRY.postgres.ini"), "x"));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const NameMatch bare = matchFileName("RAVLONISTRY.POSTGRES.INI");
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(bare.kind, NameMatch::Kind::kOtherCase);
  // The folder searched is ".", but the path found gets no "./" in front: it keeps the bare form
  // in which it was asked for.
  EXPECT_EQ(bare.path, "RAVLONISTRY.postgres.ini");
}

TEST_F(FilesTest, LineReaderSplitsLinesAsTheTextFilesNeed) {
  using LastCr = LineReader::LastCr;
  struct Case {
    const char* name;
    std::string content;
    LastCr lastCr;
    std::vector<std::string> lines;
  };
  const std::string longLine(10000, 'L');  // longer than the reader's buffer
  // A line end at the very end of the content starts no further, empty line: "\n\r\n\n" gives
  // three lines, not four. The content with zero bytes is built with an explicit length, since the
  // string would otherwise stop at its first zero; the 11 includes the literal's own terminator,
  // so two zeros follow "ef".
  const Case cases[] = {
      {"empty file", "", LastCr::kIsText, {}},
      {"crlf and lf", "a\r\nb\nc\r\n", LastCr::kIsText, {"a", "b", "c"}},
      {"no line end at the end", "a\r\nb", LastCr::kIsText, {"a", "b"}},
      {"empty lines", "\n\r\n\n", LastCr::kIsText, {"", "", ""}},
      {"last cr is text", "a\r\nb\r", LastCr::kIsText, {"a", "b\r"}},
      {"last cr is line end", "a\r\nb\r", LastCr::kIsLineEnd, {"a", "b"}},
      {"inner cr stays", "a\rb\n", LastCr::kIsText, {"a\rb"}},
      {"long line", longLine + "\r\nz", LastCr::kIsLineEnd, {longLine, "z"}},
      {"zero byte ends the line", std::string("ab\0cd\r\nef\0", 11), LastCr::kIsText, {"ab", "ef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(dir.file("f"), c.content));
    File file;
    ASSERT_EQ(openForReading(dir.file("f"), file), FileStatus::kOk);
    LineReader reader(file, c.lastCr);
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    // Comparing the whole list also catches a line too many at the end, not just a wrong text.
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace ravlon
