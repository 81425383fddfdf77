#include "fleet/input/named_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/as_nobody.h"
#include "testing/test_support.h"

namespace ravlon::fleet {
namespace {

using testing::asNobody;
using testing::kNobody;
using testing::TempDir;
using testing::writeFile;

TEST(NamedFile, ReadsFilesLinksAndPipes) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("list"), "t1\r\nt2\r\n"));
  ASSERT_EQ(::symlink("list", dir.file("link").c_str()), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "t3\n", 3), 3);
  ::close(fds[1]);
  struct Case {
    std::string path;
    const char* text;
  };
  const Case cases[] = {
      {dir.file("list"), "t1\r\nt2\r\n"},
      {dir.file("link"), "t1\r\nt2\r\n"},
      // What --from <(command) hands over.
      {"/dev/fd/" + std::to_string(fds[0]), "t3\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    const Status read = readNamedFile(c.path, 1 << 20, text);
    EXPECT_TRUE(read.ok()) << c.path << ": " << read.reason();
    EXPECT_EQ(text, c.text) << c.path;
  }
  ::close(fds[0]);
}

// A FIFO whose writer comes only after the fleet opened it is read to the
// writer's end, not taken as empty.
TEST(NamedFile, FifoIsReadFromAWriterThatComesLater) {
  TempDir dir;
  const std::string fifo = dir.file("list.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // Opened only once the reader is there (a FIFO refuses a writer that
    // does not wait while it has no reader), and after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 500; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(fd, "t1\n", 3), 3);
    ::close(fd);
  });
  std::string text;
  const Status read = readNamedFile(fifo, 1 << 20, text);
  writer.join();
  EXPECT_TRUE(read.ok()) << read.reason();
  EXPECT_EQ(text, "t1\n");
}

TEST(NamedFile, NamesWhyAFileCannotBeRead) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("big"), "0123456789"));
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::size_t limit;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("big"), 9, "larger than 9 bytes"},
      {dir.file("big"), 10, ""},
      {dir.file("folder"), 100, "not a file or pipe"},
      {"/dev/null", 100, "not a file or pipe"},
      {dir.file("missing"), 100, "No such file or directory"},
      {dir.file("none/list"), 100, dir.file("none") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string text;
    const Status read = readNamedFile(c.path, c.limit, text);
    EXPECT_EQ(read.reason(), c.reason) << c.path;
  }
  EXPECT_EQ(limitText(64u << 20), "64 MiB");
}

// A list of root's, reached through another user's link in that user's
// folder, is not read by a fleet run as root.
TEST(NamedFile, RootFollowsNoLinkOfAnotherUserToAFolderNotTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act on another user's links";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("root").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(dir.file("root/report.json"), "{}\r\n"));
  ASSERT_EQ(::mkdir(dir.file("lists").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.file("lists").c_str(), kNobody, kNobody), 0);
  const std::string root = dir.file("root");
  ASSERT_EQ(asNobody([&] { return ::symlink(root.c_str(), dir.file("lists/sub").c_str()); }), 0);
  std::string text;
  const Status read = readNamedFile(dir.file("lists/sub/report.json"), 1 << 20, text);
  EXPECT_NE(read.reason().find("lists/sub belongs to user 65534"), std::string::npos)
      << read.reason();
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace ravlon::fleet
