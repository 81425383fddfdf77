#include "base/checked_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

using LastLink = CheckedPath::LastLink;

// Returns what `file` holds from where it stands to its end.
std::string rest(File& file) {
  std::string content;
  return readRest(file, 1 << 20, content) == FileStatus::kOk ? content : "(unreadable)";
}

class CheckedPathTest : public ::testing::Test {
 protected:
  // Returns the file status of `status`, its reason kept in `error`.
  FileStatus check(const Status& status) {
    error = status.reason();
    return status.file();
  }

  TempDir dir;
  std::string error;
};

// The fleet's report as root: a folder of another user in which that user
// put a link to a folder of root's. Every way of opening refuses it, and
// root's file stays as it was.
TEST_F(CheckedPathTest, RootFollowsNoLinkOfAnotherUserInAFolderOfThePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act on another user's links";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("etc").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir.file("etc/rep.json"), "root's own"));
  ASSERT_EQ(::mkdir(dir.file("reports").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.file("reports").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::mkdir(dir.file("reports/mine").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.file("reports/mine").c_str(), kNobody, kNobody), 0);
  const std::string etc = dir.file("etc");
  ASSERT_EQ(asNobody([&] {
              return ::symlink(etc.c_str(), dir.file("reports/sub").c_str()) ||
                     ::symlink("mine", dir.file("reports/own").c_str());
            }),
            0);
  for (const LastLink last :
       {LastLink::kFollow, LastLink::kRefuse, LastLink::kFollowOrDescriptor}) {
    SCOPED_TRACE(static_cast<int>(last));
    CheckedPath path;
    EXPECT_EQ(check(path.resolve(dir.file("reports/sub/rep.json"), last)), FileStatus::kRefused);
    EXPECT_NE(error.find("reports/sub belongs to user 65534"), std::string::npos) << error;
    // The user's link to the user's own folder is followed.
    CheckedPath own;
    ASSERT_EQ(check(own.resolve(dir.file("reports/own/rep.json"), last)), FileStatus::kOk) << error;
    EXPECT_FALSE(own.exists());
  }
  CheckedPath own;
  ASSERT_EQ(check(own.resolve(dir.file("reports/own/rep.json"), LastLink::kRefuse)),
            FileStatus::kOk);
  File file;
  ASSERT_EQ(check(own.openForRewriting(file)), FileStatus::kOk) << error;
  ASSERT_TRUE(file.writeAll("report"));
  EXPECT_EQ(readFile(dir.file("reports/mine/rep.json")), "report");
  EXPECT_EQ(readFile(dir.file("etc/rep.json")), "root's own");
}

TEST_F(CheckedPathTest, TheLastLinkIsFollowedOrRefusedAsAsked) {
  ASSERT_TRUE(writeFile(dir.file("real"), "real"));
  ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    LastLink last;
    FileStatus status;
    bool exists;
  };
  const Case cases[] = {
      {"real", LastLink::kRefuse, FileStatus::kOk, true},
      {"link", LastLink::kFollow, FileStatus::kOk, true},
      {"link", LastLink::kFollowOrDescriptor, FileStatus::kOk, true},
      {"link", LastLink::kRefuse, FileStatus::kLink, false},
      {"dangling", LastLink::kFollow, FileStatus::kMissing, false},
      {"dangling", LastLink::kRefuse, FileStatus::kLink, false},
      {"new", LastLink::kRefuse, FileStatus::kOk, false},
      {"folder", LastLink::kFollow, FileStatus::kNotRegular, false},
      {"none/new", LastLink::kFollow, FileStatus::kMissing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.last)));
    CheckedPath path;
    ASSERT_EQ(check(path.resolve(dir.file(c.name), c.last)), c.status) << error;
    if (c.status != FileStatus::kOk) continue;
    EXPECT_EQ(path.exists(), c.exists);
    if (!c.exists) continue;
    File file;
    ASSERT_EQ(check(path.openForReading(file)), FileStatus::kOk) << error;
    EXPECT_EQ(rest(file), "real");
  }
  EXPECT_FALSE(fileExists(dir.file("gone")));
}

// What `--from <(command)` and `--from /dev/stdin` hand over: a link of
// /proc to an open pipe or file, whose text names no path.
TEST_F(CheckedPathTest, ADescriptorLinkIsReadAsTheFileItLeadsTo) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  File reader(pipeFds[0]);
  ASSERT_EQ(::write(pipeFds[1], "t1\nt2\n", 6), 6);
  ::close(pipeFds[1]);
  // A removed file still open is read as what is open, not by its old name.
  ASSERT_TRUE(writeFile(dir.file("gone"), "kept"));
  File removed(::open(dir.file("gone").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(removed.isOpen());
  ASSERT_EQ(::unlink(dir.file("gone").c_str()), 0);
  struct Case {
    std::string path;
    LastLink last;
    FileStatus status;
    FileStatus read;  // of openForReading, when resolved
    std::string content;
  };
  const std::string pipePath = "/dev/fd/" + std::to_string(pipeFds[0]);
  const std::string removedPath = "/proc/self/fd/" + std::to_string(removed.handle());
  const Case cases[] = {
      {removedPath, LastLink::kFollowOrDescriptor, FileStatus::kOk, FileStatus::kOk, "kept"},
      // Walked by their texts, the links lead to names where nothing is.
      {removedPath, LastLink::kFollow, FileStatus::kOk, FileStatus::kMissing, ""},
      {pipePath, LastLink::kFollow, FileStatus::kOk, FileStatus::kMissing, ""},
      {pipePath, LastLink::kRefuse, FileStatus::kLink, FileStatus::kOk, ""},
      {pipePath, LastLink::kFollowOrDescriptor, FileStatus::kOk, FileStatus::kOk, "t1\nt2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.last)));
    CheckedPath path;
    ASSERT_EQ(check(path.resolve(c.path, c.last)), c.status) << error;
    if (c.status != FileStatus::kOk) continue;
    File file;
    ASSERT_EQ(check(path.openForReading(file)), c.read) << error;
    if (c.read == FileStatus::kOk) {
      EXPECT_EQ(rest(file), c.content);
    }
  }
}

TEST_F(CheckedPathTest, OpensForReadingFilesAndFifosOnly) {
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  CheckedPath fifo;
  ASSERT_EQ(check(fifo.resolve(dir.file("fifo"), LastLink::kFollow)), FileStatus::kOk) << error;
  // No writer yet: the open does not wait for one.
  File file;
  ASSERT_EQ(check(fifo.openForReading(file)), FileStatus::kOk) << error;
  CheckedPath device;
  ASSERT_EQ(check(device.resolve("/dev/null", LastLink::kFollow)), FileStatus::kOk) << error;
  EXPECT_EQ(check(device.openForReading(file)), FileStatus::kNotRegular);
  CheckedPath missing;
  ASSERT_EQ(check(missing.resolve(dir.file("new"), LastLink::kFollow)), FileStatus::kOk);
  EXPECT_EQ(check(missing.openForReading(file)), FileStatus::kMissing);
  // A file put in the place of the one resolved is not read.
  ASSERT_TRUE(writeFile(dir.file("list"), "old"));
  CheckedPath list;
  ASSERT_EQ(check(list.resolve(dir.file("list"), LastLink::kFollow)), FileStatus::kOk);
  ASSERT_TRUE(writeFile(dir.file("other"), "other"));
  ASSERT_EQ(::rename(dir.file("other").c_str(), dir.file("list").c_str()), 0);
  EXPECT_EQ(check(list.openForReading(file)), FileStatus::kRefused);
}

TEST_F(CheckedPathTest, RewritingEmptiesARegularFileOnly) {
  ASSERT_TRUE(writeFile(dir.file("report"), "old report"));
  CheckedPath report;
  ASSERT_EQ(check(report.resolve(dir.file("report"), LastLink::kRefuse)), FileStatus::kOk);
  File file;
  ASSERT_EQ(check(report.openForRewriting(file)), FileStatus::kOk) << error;
  ASSERT_TRUE(file.writeAll("new"));
  file.close();
  EXPECT_EQ(readFile(dir.file("report")), "new");

  const mode_t mask = ::umask(022);
  CheckedPath fresh;
  ASSERT_EQ(check(fresh.resolve(dir.file("fresh"), LastLink::kRefuse)), FileStatus::kOk);
  ASSERT_EQ(check(fresh.openForRewriting(file)), FileStatus::kOk) << error;
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A FIFO is refused without waiting for a reader; a link planted after
  // the path was resolved is not followed.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  CheckedPath fifo;
  ASSERT_EQ(check(fifo.resolve(dir.file("fifo"), LastLink::kRefuse)), FileStatus::kOk);
  EXPECT_EQ(check(fifo.openForRewriting(file)), FileStatus::kNotRegular);
  ASSERT_TRUE(writeFile(dir.file("victim"), "victim"));
  CheckedPath planted;
  ASSERT_EQ(check(planted.resolve(dir.file("planted"), LastLink::kRefuse)), FileStatus::kOk);
  ASSERT_EQ(::symlink("victim", dir.file("planted").c_str()), 0);
  EXPECT_EQ(check(planted.openForRewriting(file)), FileStatus::kLink);
  EXPECT_EQ(readFile(dir.file("victim")), "victim");
}

}  // namespace
}  // namespace ravlon
