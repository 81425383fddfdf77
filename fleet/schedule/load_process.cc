#include "fleet/schedule/load_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "fleet/schedule/signals.h"

extern char** environ;

namespace ravlon::fleet {

void OutputTail::append(std::string_view data) {
  if (data.size() >= limit_) {
    text_.assign(data.substr(data.size() - limit_));
    return;
  }
  if (text_.size() + data.size() > limit_) text_.erase(0, text_.size() + data.size() - limit_);
  text_.append(data);
}

std::string OutputTail::lastLine() const {
  std::string_view text = text_;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::size_t newline = text.rfind('\n');
  if (newline != text.npos) text.remove_prefix(newline + 1);
  return std::string(text);
}

LoadProcess::~LoadProcess() {
  if (outputFd_ >= 0) ::close(outputFd_);
}

int LoadProcess::start(const std::string& path, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // A process group of its own (group id = its pid), every signal unblocked,
  // and the signals the fleet handles or ignores back at their defaults.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int s : fleetHandledSignals()) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argvText;
  argvText.push_back(path);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (r != 0) {
    ::close(pipeFds[0]);
    pid_ = -1;
    return r;
  }
  outputFd_ = pipeFds[0];
  ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
  return 0;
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
