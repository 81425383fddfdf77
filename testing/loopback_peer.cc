/*
 * Plays a list of steps against the first client that connects, on a thread the constructor
 * starts. Received bytes go into one buffer under a mutex, and two atomic flags tie the thread to
 * its owner: one says the script is over, the other tells the thread to stop. finish() waits for
 * the first before setting the second; the destructor stops the thread at once, even mid-script.
 */
#include "testing/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ravlon::testing {
namespace {

// No step of a test waits longer than this for its client.
constexpr int kPeerPatienceMillis = 4000;

// A hang-up or error also makes poll return above 0, so a following recv reports the end of the
// connection.
bool readable(int fd, int millis) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, millis) > 0;
}

}  // namespace

PeerStep peerSend(std::string bytes) {
  return {PeerStep::Kind::kSend, std::move(bytes), 0};
}
PeerStep peerReadLine() {
  return {PeerStep::Kind::kReadLine, {}, 0};
}
PeerStep peerPause(int millis) {
  return {PeerStep::Kind::kPause, {}, millis};
}
PeerStep peerClose() {
  return {PeerStep::Kind::kClose, {}, 0};
}
PeerStep peerReset() {
  return {PeerStep::Kind::kReset, {}, 0};
}

LoopbackPeer::LoopbackPeer(const std::string& address, std::vector<PeerStep> script)
    : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = ::inet_addr(address.c_str());
  // Port 0 lets the kernel choose; getsockname below writes the chosen port back into local.
  local.sin_port = 0;
  socklen_t length = sizeof local;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on " + address);
  }
  port_ = ntohs(local.sin_port);
  // Started last, because run() polls listener_ at once.
  thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
  // Set before the join so that the thread's loops end; the listener is closed only after that, as
  // run() may still be using it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string LoopbackPeer::finish() {
  while (!scriptDone_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool LoopbackPeer::readLine(int client) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerPatienceMillis);
  char byte = 0;
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    if (!readable(client, 20)) continue;
    // One byte at a time, so that bytes after the newline stay queued: if "a\nb\n" arrives at
    // once, two read-line steps get one line each.
    if (::recv(client, &byte, 1, 0) != 1) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(byte);
    if (byte == '\n') return true;
  }
  return false;
}

void LoopbackPeer::collect(int client, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  char buffer[4096];
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    if (!readable(client, 20)) continue;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

void LoopbackPeer::run() {
  int client = -1;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerPatienceMillis);
  while (!stop_ && client < 0 && std::chrono::steady_clock::now() < until) {
    if (readable(listener_, 20)) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (client < 0) {
    // Without a client the script counts as over, or finish() would wait forever.
    scriptDone_ = true;
    return;
  }
  bool open = true;
  for (const PeerStep& step : script_) {
    if (stop_ || !open) break;
    switch (step.kind) {
      case PeerStep::Kind::kSend:
        ::send(client, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        break;
      case PeerStep::Kind::kReadLine:
        if (!readLine(client)) open = false;
        break;
      case PeerStep::Kind::kPause:
        // Ends early when the client closes, and the script then goes on to its next step.
        collect(client, step.millis);
        break;
      case PeerStep::Kind::kClose:
        open = false;
        break;
      case PeerStep::Kind::kReset: {
        // Linger on with a time of 0 makes close() send a reset instead of an orderly end.
        linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        open = false;
        break;
      }
    }
  }
  // Once the script has run, the connection stays open (and is read) until
  // the test ends the peer, unless the script closed it.
  if (!open) ::close(client);
  // Must come before the last collect: finish() sets stop_ only after seeing this flag, and 1 <<
  // 30 ms is about 12 days.
  scriptDone_ = true;
  if (!open) return;
  collect(client, 1 << 30);
  ::close(client);
}

}  // namespace ravlon::testing
