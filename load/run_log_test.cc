#include "load/run_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class RunLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  RunLog log{dir.file("RavlonLog.txt"), dir.file("RavlonLog.bak")};

  std::string logText() const { return readFile(log.logPath()); }
  std::string backupText() const { return readFile(log.backupPath()); }
  // Fills the log with `size` bytes of earlier content.
  void presetSize(std::size_t size) {
    ASSERT_TRUE(writeFile(log.logPath(), std::string(size, 'x')));
  }
};

TEST_F(RunLogTest, EveryLineFeedIsStoredAsCrLf) {
  log.writeLog("\n\n========================================>");
  log.writeLog("Start : 05032021090403");
  log.writeLog("allgemeine Eintr\xE4ge (*GEN) :\n");
  EXPECT_EQ(logText(),
            "\r\n\r\n========================================>\r\n"
            "Start : 05032021090403\r\n"
            "allgemeine Eintr\xE4ge (*GEN) :\r\n\r\n");
}

TEST_F(RunLogTest, TextLongerThanALineIsStoredWhole) {
  // Past the stack buffer of a formatted line: 250 line feeds in 500 bytes.
  std::string text;
  std::string stored;
  for (int i = 0; i < 250; ++i) {
    text += "a\n";
    stored += "a\r\n";
  }
  log.writeLog(text);
  EXPECT_EQ(logText(), stored + "\r\n");
}

TEST_F(RunLogTest, RolloverBoundary) {
  struct Case {
    const char* name;
    std::size_t before;
    std::string text;
    bool rolled;
  };
  // "abc" is stored as 5 bytes; "a\nb" as 6, both of its CR LF counted.
  const Case cases[] = {
      {"exactly the limit stays", kRolloverSize - 5, "abc", false},
      {"one byte over rolls", kRolloverSize - 4, "abc", true},
      {"inner line feed counts", kRolloverSize - 5, "a\nb", true},
      {"inner line feed at the limit", kRolloverSize - 6, "a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(log.logPath().c_str());
    ::unlink(log.backupPath().c_str());
    presetSize(c.before);
    log.writeLog(c.text);
    EXPECT_EQ(fileExists(log.logPath()), !c.rolled);
    EXPECT_EQ(fileExists(log.backupPath()), c.rolled);
  }
}

TEST_F(RunLogTest, RolloverReplacesBackupAndStartsNewLog) {
  ASSERT_TRUE(writeFile(log.backupPath(), "old backup\r\n"));
  presetSize(kRolloverSize);
  log.writeLog("crossing");
  const std::string backup = backupText();
  ASSERT_EQ(backup.size(), kRolloverSize + 10);
  EXPECT_EQ(backup.substr(backup.size() - 10), "crossing\r\n");  // the last line of the backup
  EXPECT_FALSE(fileExists(log.logPath()));
  log.writeLog("next");
  EXPECT_EQ(logText(), "next\r\n");
  EXPECT_EQ(backupText().size(), kRolloverSize + 10);
}

TEST_F(RunLogTest, LogThatCannotBeOpenedLosesTheLineSilently) {
  // A regular file where the directory belongs makes every open fail, also
  // for root.
  ASSERT_TRUE(writeFile(dir.file("notadir"), "file"));
  RunLog blocked(dir.file("notadir/RavlonLog.txt"), dir.file("notadir/RavlonLog.bak"));
  blocked.writeLog("lost");
  EXPECT_EQ(readFile(dir.file("notadir")), "file");
}

TEST_F(RunLogTest, FailedRolloverIsRetriedByTheNextLine) {
  // A directory in the backup's place cannot be deleted by unlink, nor
  // renamed over by a file: the log stays and keeps growing.
  ASSERT_EQ(::mkdir(log.backupPath().c_str(), 0755), 0);
  presetSize(kRolloverSize);
  log.writeLog("one");
  EXPECT_EQ(logText().size(), kRolloverSize + 5);
  ASSERT_EQ(::rmdir(log.backupPath().c_str()), 0);
  log.writeLog("two");
  EXPECT_FALSE(fileExists(log.logPath()));
  EXPECT_EQ(backupText().size(), kRolloverSize + 10);
}

TEST_F(RunLogTest, ParallelRunsLoseNoLineAndRollOverOnce) {
  // 20 runs write just below the rollover size: every line must arrive whole,
  // exactly once, in the log or the backup, and only one run may roll over
  // (a second rollover would delete the first one's backup).
  constexpr int kRuns = 20;
  constexpr int kLines = 40;
  presetSize(kRolloverSize - 2000);
  std::vector<pid_t> children;
  for (int run = 0; run < kRuns; ++run) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int line = 0; line < kLines; ++line) {
        log.writeLog(formatLine("run %02d line %02d %s", run, line, std::string(60, 'z').c_str()));
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string backup = backupText();
  ASSERT_GE(backup.size(), kRolloverSize - 2000);
  EXPECT_EQ(backup.substr(0, kRolloverSize - 2000), std::string(kRolloverSize - 2000, 'x'));
  const std::string lines = backup.substr(kRolloverSize - 2000) + logText();
  std::map<std::string, int> seen;
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "torn line at the end";
    seen[lines.substr(start, end - start)]++;
    start = end + 2;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRuns * kLines));
  for (const auto& [line, count] : seen) {
    EXPECT_EQ(count, 1) << line;
    EXPECT_EQ(line.size(), 75u) << line;
  }
}

TEST_F(RunLogTest, RolloverWaitsForTheLockOfAnotherRun) {
  // While another run holds the lock, a run that wrote past the size rolls
  // over only once the lock is released (within its wait for the lock).
  presetSize(kRolloverSize);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    ::close(go[1]);
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    // A signal an earlier test of this process recorded must not end the
    // wait for the lock.
    beginEndPath();
    log.writeLog("crossing");
    ::_exit(0);
  }
  ::close(go[0]);
  // Taken after the fork, so the child holds no copy of the locked file.
  File lock;
  ASSERT_EQ(openLockFile(log.lockPath(), lock), FileStatus::kOk);
  ASSERT_TRUE(lock.lockExclusive(0));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  // The size is looked at, not the content: reading 10 MB takes longer than
  // the child waits for the lock.
  const auto logSize = [&] {
    struct stat info {};
    return ::stat(log.logPath().c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (logSize() == kRolloverSize && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(logSize(), kRolloverSize + 10) << "the child's line was not written";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fileExists(log.backupPath())) << "rolled over under another run's lock";
  lock.close();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fileExists(log.logPath()));
  EXPECT_EQ(backupText().size(), kRolloverSize + 10);
}

TEST(FormatLineTest, CutsAtTheLineBuffer) {
  const std::string longName(300, 'T');
  const std::string line = formatLine("an Terminal %s: %s", longName.c_str(), "200UPDSYSDB");
  EXPECT_EQ(line.size(), kLineBufferChars);
  EXPECT_EQ(line.substr(0, 12), "an Terminal ");
  EXPECT_EQ(formatLine("Socket-Error : %d", 10061), "Socket-Error : 10061");
  EXPECT_EQ(formatText("%s", longName.c_str()).size(), 300u);
}

TEST(LineTextTest, IsCutAsFormatLineCuts) {
  for (const std::string& name : {std::string("127.0.0.1"), std::string(300, 'T')}) {
    LineText line;
    line.append("an Terminal ").append(name).append(": ").append("200UPDSYSDB a255 15 X");
    EXPECT_EQ(line.text(), formatLine("an Terminal %s: %s", name.c_str(), "200UPDSYSDB a255 15 X"));
  }
}

TEST(LineTextTest, EscapedPiecesShowControlBytesAndAreNeverCutInsideAnEscape) {
  LineText line;
  line.append("an Terminal T1: ").appendEscaped("STRING Esc v\x1B[2J \x9B\xE4");
  EXPECT_EQ(line.text(), "an Terminal T1: STRING Esc v\\x1B[2J \\x9B\xE4");
  // 197 characters leave room for no escape of four.
  LineText full;
  full.append(std::string(197, 'a')).appendEscaped("\x1B");
  EXPECT_EQ(full.text(), std::string(197, 'a'));
}

}  // namespace
}  // namespace ravlon
