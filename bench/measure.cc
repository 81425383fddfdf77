// ravlon-measure: runs one command and writes what it cost.
//
// Usage: ravlon-measure RESULT_FILE COMMAND [ARGUMENT...]
// Writes "WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB EXIT_CODE" to RESULT_FILE and
// exits with the command's exit code (128 + the signal when it was killed).
//
// The benchmark needs this small launcher because the peak resident memory
// the kernel reports for a child counts the memory of the process it was
// forked from until the exec: a child of the Python script would show the
// interpreter's size, not the tool's. Forked from this small process, the
// figure is the command's own. The wall time covers fork, exec and wait.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: ravlon-measure RESULT_FILE COMMAND [ARGUMENT...]\n");
    return 125;
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 126;
  std::fprintf(out, "%.6f %.6f %ld %d\n", wall.count(),
               seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, code);
  std::fclose(out);
  return code;
}
