// A scripted terminal on a loopback address, for tests: a thread that accepts
// one connection and plays its script, and keeps every byte it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravlon::testing {

struct PeerStep {
  enum class Kind { kSend, kReadLine, kPause, kClose, kReset };
  Kind kind;
  std::string bytes;  // kSend
  int millis = 0;     // kPause
};

// Script helpers.
PeerStep peerSend(std::string bytes);
PeerStep peerReadLine();
PeerStep peerPause(int millis);
PeerStep peerClose();
// Closes with a reset, so that the client's next receive fails at once.
PeerStep peerReset();

class LoopbackPeer {
 public:
  // Listens on `address` (a 127.x.y.z text) at an ephemeral port; the script
  // starts once a client is accepted.
  LoopbackPeer(const std::string& address, std::vector<PeerStep> script);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // Returns the port the peer listens on (host byte order).
  uint16_t port() const { return port_; }
  // Returns every byte received, once the script has run to its end (or
  // could not start within the peer's patience); ends the peer's thread.
  std::string finish();

 private:
  void run();
  bool readLine(int client);
  void collect(int client, int millis);

  std::vector<PeerStep> script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> scriptDone_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace ravlon::testing
