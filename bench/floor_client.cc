// ravlon-floor: the least a load of N site numbers can cost on the wire.
// It does the exchanges of a "*STO" load and nothing else: it takes the
// greeting, logs in as Supervisor, and sends N UPDSYSDB lines with the same
// payloads the tool sends for the site numbers 1 to N, each awaiting its
// reply. No database, no run log, no console output on success. The
// benchmark compares the tool's wall time against this one's.
//
// Usage: ravlon-floor ADDRESS PORT N
// The password comes from RAVLON_TERMINAL_PASSWORD (or its _FILE variant).
// Exit codes: 0 all replies met, 1 usage, 2 no password, 3 connection
// failure, 4 a reply with an unexpected code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/secrets.h"
#include "terminal/crc16.h"

namespace ravlon {
namespace {

// The tool's bound on every wait of the connection.
constexpr int kTimeoutMillis = 30000;
// The tool's capacity of one reply.
constexpr std::size_t kReplyCapacity = 2000;

class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Returns true once connected to `address`:`port`.
  bool open(const std::string& address, uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  }

  // Returns true when the whole line and its CR LF were sent.
  bool sendLine(std::string& line) {
    line += "\r\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Returns true when a reply beginning with `code` came within the time-out.
  // Like the tool, a reply is what arrives until it holds at least three
  // bytes; the rest of the line, if split, is read up to its line feed so
  // the next reply starts clean.
  bool awaitReply(std::string_view code) {
    reply_.clear();
    while (reply_.size() < 3 || reply_.back() != '\n') {
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, kTimeoutMillis);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[kReplyCapacity];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      reply_.append(buffer, static_cast<std::size_t>(n));
      if (reply_.size() > 64 * kReplyCapacity) return false;
    }
    return reply_.compare(0, 3, code) == 0;
  }

  const std::string& lastReply() const { return reply_; }

 private:
  int fd_ = -1;
  std::string reply_;
};

// Returns the UPDSYSDB line of the site number `n`, framed as the tool
// frames it: lower-case hex CRC-16, decimal length, the payload.
std::string entryLine(int n) {
  const std::string digits = std::to_string(n);
  const std::string payload = "STRING StoNr" + digits + " " + digits;
  char head[32];
  std::snprintf(head, sizeof head, "UPDSYSDB %x %zu ",
                static_cast<unsigned>(crc16Buffer(payload.data(), payload.size(), 0)),
                payload.size());
  return head + payload;
}

// Returns true with the whole of `text` read as a number in [low, high].
bool readNumber(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && stop == text.data() + text.size() && out >= low && out <= high;
}

int run(int argc, char** argv) {
  int64_t port = 0;
  int64_t count = 0;
  if (argc != 4 || !readNumber(argv[2], 1, 65535, port) ||
      !readNumber(argv[3], 0, 10000000, count)) {
    std::printf("usage: ravlon-floor ADDRESS PORT N\n");
    return 1;
  }
  const SecretResult password = readSecret(ProcessEnvironment(), kTerminalPasswordVariable);
  if (password.kind != SecretResult::Kind::kFound) {
    std::printf("ravlon-floor: %s is not set\n", kTerminalPasswordVariable);
    return 2;
  }
  Connection link;
  if (!link.open(argv[1], static_cast<uint16_t>(port))) {
    std::printf("ravlon-floor: cannot connect to %s:%s\n", argv[1], argv[2]);
    return 3;
  }
  std::string user = "USER Supervisor";
  std::string pass = "PASS " + std::string(password.value.view());
  if (!link.awaitReply("200") || !link.sendLine(user) || !link.awaitReply("331") ||
      !link.sendLine(pass) || !link.awaitReply("230")) {
    std::printf("ravlon-floor: login failed\n");
    return 4;
  }
  for (int n = 1; n <= count; ++n) {
    std::string line = entryLine(n);
    if (!link.sendLine(line)) {
      std::printf("ravlon-floor: entry %d not sent\n", n);
      return 3;
    }
    if (!link.awaitReply("200")) {
      std::printf("ravlon-floor: entry %d: unexpected reply\n", n);
      return 4;
    }
  }
  return 0;
}

}  // namespace
}  // namespace ravlon

int main(int argc, char** argv) {
  return ravlon::run(argc, argv);
}
