#include "fleet/schedule/load_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravlon::fleet {
namespace {

TEST(OutputTail, KeepsTheEndAndTheLastLine) {
  OutputTail tail(17);
  tail.append("DbConnect\n");
  tail.append("200 gespeichert\r\n");
  EXPECT_EQ(tail.text(), "200 gespeichert\r\n");
  EXPECT_EQ(tail.lastLine(), "200 gespeichert");
  tail.append("a\nb");
  EXPECT_EQ(tail.lastLine(), "b");
  tail.append(std::string(40, 'x') + "\n");
  EXPECT_EQ(tail.text().size(), 17u);
  EXPECT_EQ(tail.lastLine(), std::string(16, 'x'));
  OutputTail empty;
  EXPECT_EQ(empty.lastLine(), "");
  empty.append("\n");
  EXPECT_EQ(empty.lastLine(), "");
}

// Runs `process` to its end the way the fleet does: reads as data comes.
void runToEnd(LoadProcess& process) {
  for (int rounds = 0; rounds < 2000 && !process.reap(); ++rounds) {
    pollfd entry{process.outputFd(), POLLIN, 0};
    ::poll(&entry, process.outputFd() >= 0 ? 1 : 0, 10);
    process.readAvailable();
  }
  process.finishOutput();
}

TEST(LoadProcess, ReadsTheOutputAndTheExitStatus) {
  LoadProcess process;
  ASSERT_EQ(process.start("/bin/sh", {"-c", "echo one; printf 'result %s\\n' \"$1\"; exit 3", "sh",
                                      "two words"}),
            0);
  runToEnd(process);
  ASSERT_TRUE(WIFEXITED(process.waitStatus()));
  EXPECT_EQ(WEXITSTATUS(process.waitStatus()), 3);
  EXPECT_EQ(process.output().text(), "one\nresult two words\n");
  EXPECT_EQ(process.output().lastLine(), "result two words");
  EXPECT_EQ(process.outputFd(), -1);
}

TEST(LoadProcess, AChildThatPrintsMuchNeverStalls) {
  LoadProcess process;
  // 4 MiB, far beyond a pipe's capacity, then the result line.
  ASSERT_EQ(process.start("/bin/sh", {"-c", "head -c 4194304 /dev/zero; echo; echo 200 ok"}), 0);
  runToEnd(process);
  ASSERT_TRUE(WIFEXITED(process.waitStatus()));
  EXPECT_EQ(WEXITSTATUS(process.waitStatus()), 0);
  EXPECT_EQ(process.output().lastLine(), "200 ok");
  EXPECT_LE(process.output().text().size(), 8192u);
}

TEST(LoadProcess, ReadsNothingFromTheFleetsInput) {
  LoadProcess process;
  ASSERT_EQ(process.start("/bin/sh", {"-c", "cat; echo end"}), 0);
  runToEnd(process);
  EXPECT_EQ(process.output().text(), "end\n");
}

TEST(LoadProcess, RunsInAGroupOfItsOwnWithSignalsAtTheirDefaults) {
  // The fleet blocks and ignores signals of its own; the child must not
  // inherit that.
  sigset_t blocked;
  sigset_t old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &old), 0);
  struct sigaction ignore {};
  struct sigaction oldPipe {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &oldPipe);

  LoadProcess process;
  ASSERT_EQ(process.start("/bin/sh", {"-c", "kill -PIPE $$; sleep 20"}), 0);
  EXPECT_EQ(::getpgid(process.pid()), process.pid());
  EXPECT_NE(::getpgid(process.pid()), ::getpgrp());
  runToEnd(process);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(WIFSIGNALED(process.waitStatus()));
  EXPECT_EQ(WTERMSIG(process.waitStatus()), SIGPIPE);

  LoadProcess second;
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &old), 0);
  ASSERT_EQ(second.start("/bin/sleep", {"20"}), 0);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
  runToEnd(second);
  ASSERT_TRUE(WIFSIGNALED(second.waitStatus()));
  EXPECT_EQ(WTERMSIG(second.waitStatus()), SIGTERM);
}

TEST(LoadProcess, AProgramThatCannotRunIsReported) {
  LoadProcess process;
  EXPECT_EQ(process.start("/nonexistent/ravlon-load", {}), ENOENT);
  EXPECT_EQ(process.outputFd(), -1);
}

}  // namespace
}  // namespace ravlon::fleet
