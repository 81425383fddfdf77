// One ravlon-load as a child process: in a process group of its own, so that
// a Ctrl-C or a `timeout` aimed at the fleet's group never reaches it, with
// standard input on /dev/null and standard output read through a pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravlon::fleet {

// The end of a child's standard output: at most `limit` bytes are kept, so
// a child that prints without end costs bounded memory.
class OutputTail {
 public:
  explicit OutputTail(std::size_t limit = 8192) : limit_(limit) {}
  void append(std::string_view data);
  // Returns the last line (the result line of ravlon-load), without its line
  // end; a line longer than the limit keeps its end.
  std::string lastLine() const;
  const std::string& text() const { return text_; }

 private:
  std::size_t limit_;
  std::string text_;
};

class LoadProcess {
 public:
  LoadProcess() = default;
  ~LoadProcess();
  LoadProcess(const LoadProcess&) = delete;
  LoadProcess& operator=(const LoadProcess&) = delete;

  // Returns 0 once `path` runs with `args` (argv[1] on) and the environment
  // of this process, or the errno of the failure.
  int start(const std::string& path, const std::vector<std::string>& args);

  pid_t pid() const { return pid_; }
  // Returns the read end of the child's standard output; -1 once closed.
  int outputFd() const { return outputFd_; }

  // Sends `signal` to the load's process group while it has not been reaped.
  void sendSignal(int signal);
  // Reads what the pipe holds now; closes it at its end.
  void readAvailable();
  // Returns true once the child has ended (never blocks); the wait status
  // is then in `waitStatus()`.
  bool reap();
  int waitStatus() const { return waitStatus_; }
  // After the child has ended: reads what is left in the pipe without
  // waiting for anything that still holds its write end, then closes it.
  void finishOutput();

  const OutputTail& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int waitStatus_ = 0;
  int outputFd_ = -1;
  OutputTail output_;
};

}  // namespace ravlon::fleet
