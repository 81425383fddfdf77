#include "terminal/simulator/sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "terminal/simulator/sim_registry.h"
#include "terminal/simulator/sim_session.h"

namespace ravlon::sim {
namespace {

// A line longer than this without its line end is refused.
constexpr std::size_t kLineLimit = 8192;

// Woken by the signal handler and never drained: it stays readable once a
// stop was asked for, so that every wait sees it.
WakePipe signalPipe;

extern "C" void onStopSignal(int) {
  wakeUp(signalPipe);
}

// Every stop signal stops the simulator, as it stops the load and the fleet.
bool installStopSignals() {
  return openWakePipe(signalPipe) == 0 && installStopHandler(onStopSignal) == 0;
}

bool stopAsked() {
  pollfd entry{signalPipe.readFd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Returns false when a stop was asked for during the pause.
bool pauseFor(int64_t millis) {
  pollfd entry{signalPipe.readFd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(millis));
  } while (ready < 0 && errno == EINTR);
  return ready <= 0;
}

// One send() may take only part of the data, so the loop moves on by the count taken until nothing
// is left.
bool sendAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returns a listening socket on `address`:`port` with the port it got in
// `bound`, or -1 with the reason in `why`.
int listenOn(const std::string& address, uint32_t port, uint16_t& bound, std::string& why) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  int on = 1;
  socklen_t length = sizeof local;
  if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    why = std::strerror(errno);
    if (listener >= 0) ::close(listener);
    return -1;
  }
  bound = ntohs(local.sin_port);
  return listener;
}

// One terminal: the connections of one listening socket, one after another.
class Server {
 public:
  Server(const SimOptions& options, const Secret& password, std::FILE* err)
      : options_(options), password_(password), err_(err) {}

  // Returns false with the reason on `err` when the registry or capture
  // file cannot be opened.
  bool open();
  // Serves `listener` until a stop is asked for or the connections asked
  // for were served; closes it.
  void run(int listener);

 private:
  void serve(int fd);
  // Returns false when the connection is to end after this reply.
  bool deliver(int fd, const SimReply& reply);
  void capture(const char* data, std::size_t length);
  // Writes the registry file when entries came since it was last written.
  void saveRegistry();

  const SimOptions& options_;
  const Secret& password_;
  std::FILE* err_;
  Registry registry_;
  File capture_;
};

bool Server::open() {
  if (!options_.registryPath.empty()) {
    if (const Status loaded = registry_.load(options_.registryPath); !loaded.ok()) {
      std::fprintf(err_, "ravlon-terminal: %s\n", loaded.reason().c_str());
      return false;
    }
  }
  // The capture holds the password as the load sent it: for its owner alone.
  if (!options_.capturePath.empty() &&
      openPrivateForAppending(options_.capturePath, capture_) != FileStatus::kOk) {
    std::fprintf(err_, "ravlon-terminal: cannot open the capture file %s: %s\n",
                 options_.capturePath.c_str(), lastFileError().c_str());
    return false;
  }
  return true;
}

void Server::run(int listener) {
  int64_t served = 0;
  for (;;) {
    pollfd entries[2] = {{signalPipe.readFd, POLLIN, 0}, {listener, POLLIN, 0}};
    const int ready = ::poll(entries, options_.noAccept ? 1 : 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (entries[0].revents & POLLIN)) break;
    if (!(entries[1].revents & POLLIN)) continue;
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    // The file is complete once the connection is over, before the next.
    saveRegistry();
    ::close(client);
    if (stopAsked()) break;
    if (options_.connections > 0 && ++served >= options_.connections) break;
  }
  ::close(listener);
  capture_.close();
}

void Server::saveRegistry() {
  if (options_.registryPath.empty() || !registry_.changed()) return;
  if (const Status saved = registry_.save(options_.registryPath); !saved.ok()) {
    std::fprintf(err_, "ravlon-terminal: cannot write the registry file %s: %s\n",
                 options_.registryPath.c_str(), saved.reason().c_str());
    std::fflush(err_);
  }
}

void Server::capture(const char* data, std::size_t length) {
  if (capture_.isOpen()) capture_.writeAll(std::string_view(data, length));
}

bool Server::deliver(int fd, const SimReply& reply) {
  // The delay also applies to a reply that sends nothing or only closes the connection.
  if (options_.delayMillis > 0 && !pauseFor(options_.delayMillis)) return false;
  if (reply.send) {
    const std::size_t piece = options_.splitBytes > 0
                                  ? static_cast<std::size_t>(options_.splitBytes)
                                  : reply.bytes.size();
    // With splitBytes 2, a reply of 5 bytes goes out as 2, 2 and 1 with a pause before the second
    // and third piece. Without splitting, the single piece is the whole reply.
    for (std::size_t at = 0; at < reply.bytes.size(); at += piece) {
      if (at > 0 && !pauseFor(options_.splitPauseMillis)) return false;
      const std::size_t size = std::min(piece, reply.bytes.size() - at);
      if (!sendAll(fd, reply.bytes.data() + at, size)) return false;
    }
  }
  return !reply.close;
}

void Server::serve(int fd) {
  if (options_.closeBeforeGreeting) return;
  SimSession session(options_, password_, registry_);
  if (!options_.silent && !deliver(fd, session.greeting())) return;
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd entries[2] = {{signalPipe.readFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (entries[0].revents & POLLIN)) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    capture(buffer, static_cast<std::size_t>(n));
    if (options_.silent) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!deliver(fd, session.onLine(line))) return;
    }
    if (pending.size() > kLineLimit) {
      pending.clear();
      if (!deliver(fd, {true, "500 Zeile zu lang\r\n", false})) return;
    }
  }
}

}  // namespace

int runServer(const SimOptions& options, const Secret& password, std::FILE* out, std::FILE* err) {
  if (!installStopSignals()) {
    std::fprintf(err, "ravlon-terminal: cannot set up the signal handling\n");
    return 2;
  }
  const std::size_t count = static_cast<std::size_t>(options.addressCount);
  std::vector<std::unique_ptr<Server>> servers;
  for (std::size_t i = 0; i < count; ++i) {
    servers.push_back(std::make_unique<Server>(options, password, err));
    if (!servers.back()->open()) return 2;
  }
  // Every address listens before the first is announced, so that a caller
  // may connect to any once it has read the lines.
  std::vector<int> listeners;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string address = addressAfter(options.address, static_cast<int64_t>(i));
    uint16_t bound = 0;
    std::string why;
    const int listener = listenOn(address, options.port, bound, why);
    if (listener < 0) {
      std::fprintf(err, "ravlon-terminal: cannot listen on %s:%u: %s\n", address.c_str(),
                   options.port, why.c_str());
      for (int fd : listeners) ::close(fd);
      return 2;
    }
    listeners.push_back(listener);
    lines.push_back("listening on " + address + ":" + std::to_string(bound) + "\n");
  }
  for (const std::string& line : lines) std::fputs(line.c_str(), out);
  std::fflush(out);
  if (count == 1) {
    servers.front()->run(listeners.front());
  } else {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
      Server* server = servers[i].get();
      const int listener = listeners[i];
      threads.emplace_back([server, listener] { server->run(listener); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::fprintf(out, "stopped\n");
  std::fflush(out);
  return 0;
}

}  // namespace ravlon::sim
