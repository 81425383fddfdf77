// ravlon-load: loads the registry entries of one terminal.
//
//   ravlon-load <user> <terminal> <*GEN|*STO> [/D]
//
// Everything it prints goes to standard output; the exit code is the run's
// status (see exitCodeFor).
#include <string>
#include <vector>

#include "base/console.h"
#include "base/interrupt.h"
#include "base/process.h"
#include "base/secrets.h"
#include "base/timestamp.h"
#include "db/client_database.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "load/tool_status.h"
#include "run/run_sequence.h"
#include "settings/ini_entry_builder.h"
#include "settings/settings_file.h"
#include "terminal/socket_layer.h"
#include "terminal/terminal_dialogue.h"

int main(int argc, char** argv) {
  using namespace ravlon;
  // The secrets the run will hold never reach a core dump.
  preventCoreDumps();
  // First the standard descriptors, so that the signals' wake-up pipe never
  // takes one of their numbers; then the signals: from here on SIGTERM,
  // SIGINT and SIGHUP end the run cleanly, and a console that went away
  // (SIGPIPE) ends nothing.
  openMissingStandardDescriptors();
  installInterruptHandlers();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  RunLog log(kLogPath, kBackupPath, kLockPath);
  StdoutConsole console;
  SystemClock clock;
  Timestamper time(clock);
  ProcessEnvironment environment;
  RunState state;
  ClientDatabase database(console, [&](std::string_view key, std::string_view) {
    return readRunSetting(key, kSettingsPath, state, log, console);
  });
  IniEntryBuilder builder(log, console, database);
  TerminalDialogue dialogue(log, console, time, database);
  RunDependencies deps{log,     console, time, environment, database, builder, systemSocketLayer(),
                       dialogue};
  return exitCodeFor(runLoad(args, state, deps));
}
