// ravlon-bare-peer: the least a terminal can do for a load, the yardstick of
// the simulator at scale. It greets, answers USER with 331, PASS with 230 and
// every other line with 200, checks nothing and keeps nothing, one
// connection after another, until it is killed.
//
// Usage: ravlon-bare-peer ADDRESS PORT
// Prints "listening on ADDRESS:PORT" once it listens; exit code 2 when it
// cannot.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void serve(int fd) {
  if (!sendAll(fd, "200 bereit\r\n")) return;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::size_t end = 0;
    while ((end = pending.find('\n', start)) != std::string::npos) {
      const std::string_view line(pending.data() + start, end - start);
      const char* reply = line.substr(0, 5) == "USER "   ? "331 Passwort\r\n"
                          : line.substr(0, 5) == "PASS " ? "230 angemeldet\r\n"
                                                         : "200 gespeichert\r\n";
      if (!sendAll(fd, reply)) return;
      start = end + 1;
    }
    pending.erase(0, start);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ravlon-bare-peer ADDRESS PORT\n");
    return 2;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  int on = 1;
  if (listener < 0 || ::inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 ||
      ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "ravlon-bare-peer: cannot listen on %s:%s: %s\n", argv[1], argv[2],
                 std::strerror(errno));
    return 2;
  }
  std::printf("listening on %s:%s\n", argv[1], argv[2]);
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    ::close(client);
  }
}
