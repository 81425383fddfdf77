#include "fleet/load_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fleet/fleet_signals.h"

extern char** environ;

namespace ravlon::fleet {

void OutputTail::append(std::string_view data) {
  if (data.size() >= limit_) {
    text_.assign(data.substr(data.size() - limit_));
    return;
  }
  // Drops just enough from the front: with a limit of 17, 17 bytes held and 3 arriving, the oldest
  // 3 go.
  if (text_.size() + data.size() > limit_) text_.erase(0, text_.size() + data.size() - limit_);
  text_.append(data);
}

std::string OutputTail::lastLine() const {
  std::string_view text = text_;
  // The line feed must go before the carriage return, since CR LF ends in LF. Just one line end is
  // removed, so a blank last line yields an empty string.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::size_t newline = text.rfind('\n');
  if (newline != text.npos) text.remove_prefix(newline + 1);
  return std::string(text);
}

LoadProcess::~LoadProcess() {
  if (outputFd_ >= 0) ::close(outputFd_);
}

namespace {

// What a child whose exec failed writes to its output before it exits 127,
// the errno after it: no output of a program begins with a NUL.
constexpr char kExecFailed[] = "\0ravlon-fleet: exec failed, errno ";
constexpr std::size_t kExecFailedSize = sizeof kExecFailed - 1;

// The child between fork and exec: only calls that are safe there. Never
// returns.
[[noreturn]] void runChild(const char* path, char* const* argv, int outputFd,
                           const std::vector<int>& defaults, const sigset_t& none) {
  ::setpgid(0, 0);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (const int s : defaults) ::sigaction(s, &fallback, nullptr);
  int error = 0;
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0) {
    error = errno;
  } else if (input > 0) {
    ::dup2(input, 0);
    ::close(input);
  }
  if (outputFd == 1) {
    ::fcntl(1, F_SETFD, 0);
  } else {
    ::dup2(outputFd, 1);
  }
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (error == 0) {
    ::execve(path, argv, environ);
    error = errno;
  }
  char report[kExecFailedSize + sizeof(int)];
  std::memcpy(report, kExecFailed, kExecFailedSize);
  std::memcpy(report + kExecFailedSize, &error, sizeof error);
  [[maybe_unused]] const ssize_t written = ::write(1, report, sizeof report);
  ::_exit(127);
}

}  // namespace

int LoadProcess::start(const std::string& path, const std::vector<std::string>& args) {
  // A program that is not there or may not run is told at once; the rarer
  // failures of exec itself come with the child's end (execError).
  if (::access(path.c_str(), X_OK) != 0) return errno;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  std::vector<std::string> argvText;
  argvText.push_back(path);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child starts with every signal blocked, sets the ones the fleet
  // handles or ignores back to their defaults, then unblocks them all. A
  // fork, unlike posix_spawn's vfork, lets the fleet go on while the child
  // waits for a CPU to run its exec on.
  const std::vector<int> defaults = fleetHandledSignals();
  sigset_t all;
  sigset_t none;
  sigset_t old;
  sigfillset(&all);
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_ = ::fork();
  if (pid_ == 0) runChild(path.c_str(), argv.data(), pipeFds[1], defaults, none);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pipeFds[1]);
  if (pid_ < 0) {
    ::close(pipeFds[0]);
    pid_ = -1;
    return error;
  }
  // Its group exists before start returns, whichever of the two runs first.
  ::setpgid(pid_, pid_);
  outputFd_ = pipeFds[0];
  ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
  return 0;
}

int LoadProcess::execError() const {
  if (!ended_ || !WIFEXITED(waitStatus_) || WEXITSTATUS(waitStatus_) != 127) return 0;
  const std::string& text = output_.text();
  if (text.size() != kExecFailedSize + sizeof(int) ||
      text.compare(0, kExecFailedSize, kExecFailed, kExecFailedSize) != 0) {
    return 0;
  }
  int error = 0;
  std::memcpy(&error, text.data() + kExecFailedSize, sizeof error);
  return error;
}

void LoadProcess::readAvailable() {
  char buffer[4096];
  while (outputFd_ >= 0) {
    const ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is empty but still open, so it is kept for the next call. End of file and other
    // errors fall through to the close.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(outputFd_);
    outputFd_ = -1;
  }
}

void LoadProcess::sendSignal(int signal) {
  if (pid_ <= 0 || ended_) return;
  // The whole group: whatever the load started goes with it.
  if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

bool LoadProcess::reap() {
  // A child can be waited for only once, so later calls answer from the stored result.
  if (ended_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  ended_ = true;
  waitStatus_ = status;
  return true;
}

void LoadProcess::finishOutput() {
  readAvailable();
  if (outputFd_ >= 0) {
    ::close(outputFd_);
    outputFd_ = -1;
  }
}

}  // namespace ravlon::fleet
