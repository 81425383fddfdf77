// The command line of ravlon-terminal, the terminal simulator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/status.h"

namespace ravlon::sim {

// How one reply is changed, for tests of a misbehaving terminal.
struct ReplyFault {
  enum class Kind { kCode, kLong, kEmpty, kBytes, kGarbage, kNone, kClose };
  Kind kind = Kind::kCode;
  std::string code;   // kCode: the three characters sent as the code
  int64_t bytes = 0;  // kBytes: the exact size of the reply
};

// Which reply of a connection a fault applies to.
inline constexpr int kGreetingReply = -3;
inline constexpr int kUserReply = -2;
inline constexpr int kPassReply = -1;
// Entries are counted from 1: the first UPDSYSDB line of a connection is 1.

struct SimOptions {
  std::string address = "127.0.0.1";
  // Terminals played: one on each of this many consecutive addresses from
  // `address`, each with its own thread and its own connections.
  int64_t addressCount = 1;
  uint32_t port = 5010;
  std::string registryPath;
  std::string capturePath;
  int64_t connections = 0;  // 0: until stopped
  bool noGreeting = false;
  bool silent = false;
  bool noAccept = false;
  int64_t delayMillis = 0;
  int64_t splitBytes = 0;
  int64_t splitPauseMillis = 50;
  std::map<int, ReplyFault> faults;
  bool closeBeforeGreeting = false;
  bool closeAfterLogin = false;
  int64_t closeAfterEntries = 0;  // 0: never
  bool help = false;
  bool version = false;
};

// Most addresses one process plays.
inline constexpr int64_t kMaxAddressCount = 10000;

// Returns the dotted address `offset` places after `first`, or nothing when
// that passes 255.255.255.255 or `first` is no dotted IPv4 address.
std::string addressAfter(const std::string& first, int64_t offset);

// Fills `options` from the command line, or fails with the reason.
Status parseOptions(const std::vector<std::string>& args, SimOptions& options);

// Returns the usage text printed by --help.
const char* usageText();

}  // namespace ravlon::sim
