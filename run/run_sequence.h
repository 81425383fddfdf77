// The run sequence: command line, database, entries, terminal, result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/secrets.h"
#include "base/timestamp.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "load/tool_status.h"

namespace ravlon {

class Database;
class EntryBuilder;
class SocketLayer;
class TerminalSession;

inline constexpr const char* kLoadName = "Registry";
inline constexpr int16_t kLoadType = 40;
inline constexpr const char* kDefaultSchema = "Kvsystem";
inline constexpr uint32_t kTerminalPort = 5010;
inline constexpr int32_t kTerminalTimeoutSeconds = 30;

// Everything a run talks to; the real parts in main, test doubles in tests.
struct RunDependencies {
  RunLog& log;
  Console& console;
  Timestamper& time;
  const Environment& environment;
  Database& database;
  EntryBuilder& builder;
  SocketLayer& sockets;
  TerminalSession& session;
};

// Returns the run's status: 0 once the run reached its end, else the code of
// the step that ended it early. `args` are the arguments after the program name.
int32_t runLoad(const std::vector<std::string>& args, RunState& state, RunDependencies& deps);

}  // namespace ravlon
