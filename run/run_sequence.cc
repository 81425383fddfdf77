#include "run/run_sequence.h"

#include <algorithm>

#include "base/interrupt.h"
#include "base/shown_bytes.h"
#include "base/text.h"
#include "db/database.h"
#include "entries/collect_entries.h"
#include "load/name_argument.h"
#include "settings/entry_builder.h"
#include "terminal/terminal_session.h"
#include "terminal/terminal_socket.h"

namespace ravlon {
namespace {

// Prints and logs why the run ends at the argument check.
int32_t refuse(RunDependencies& deps, const std::string& console, const std::string& log) {
  deps.console.print(console);
  deps.log.writeLog(log);
  return kParameterError;
}

// The checks of a name argument: what the texts call it, and its longest
// length in Latin-1 characters.
struct ArgumentCheck {
  const char* name;
  std::size_t limit;
};

constexpr ArgumentCheck kUserCheck = {"Benutzername", kUserNameChars};
constexpr ArgumentCheck kTerminalCheck = {"Terminalname", kTerminalNameChars};

// Returns 0 with `argument` in Latin-1 in `name`, or 91 after saying why it
// is refused (name_argument.h).
int32_t checkName(RunDependencies& deps, const ArgumentCheck& check, const std::string& argument,
                  std::string& name) {
  const NameRefusal why = takeNameArgument(argument, check.limit, name);
  if (why == NameRefusal::kNone) return 0;
  const std::string text = std::string(check.name) + nameRefusalText(why);
  return refuse(deps, text + " !!!\n", text + " --> Abbruch");
}

// Reads one secret into `target`; returns 0, or 91 after saying what is wrong.
int32_t loadSecret(RunDependencies& deps, const char* variable, Secret& target) {
  SecretResult secret = readSecret(deps.environment, variable);
  switch (secret.kind) {
    case SecretResult::Kind::kFound:
      target = std::move(secret.value);
      return 0;
    case SecretResult::Kind::kMissing:
      deps.console.print(formatText("Einstellung %s fehlt\n", secret.variable.c_str()));
      deps.log.writeLog(formatLine("Einstellung %s fehlt --> Abbruch", secret.variable.c_str()));
      return kParameterError;
    case SecretResult::Kind::kRefusedFile:
      deps.console.print(
          formatText("Einstellung %s: %s\n", secret.variable.c_str(), secret.reason.c_str()));
      deps.log.writeLog(formatLine("Einstellung %s: %s --> Abbruch", secret.variable.c_str(),
                                   secret.reason.c_str()));
      return kParameterError;
  }
  return kParameterError;
}

// Returns the exit code of a run that a signal ended (interrupt.h).
int32_t signalStatus() {
  return interruptExitCode(interruptSignal());
}

// Returns true when a signal came before the load was marked as started:
// the run then logs it and ends at once, having written nothing.
bool endsBeforeStart(RunDependencies& deps) {
  const int signal = interruptSignal();
  if (signal == 0) return false;
  deps.log.writeLog(
      formatLine("Signal %s (%d) erhalten --> Abbruch", signalName(signal).c_str(), signal));
  return true;
}

// Status of a commit that failed without a code of its own (the database's
// "operation failed" fallback).
constexpr int32_t kCommitFailed = ora::kInternalError;

// Links the terminal; returns 0 with an open connection in `state.socket`,
// else the link error code for the error path.
int32_t linkTerminal(RunState& state, RunDependencies& deps) {
  int32_t linkError = 0;
  state.socket = createSocket(linkError, deps.sockets);
  if (state.socket == nullptr) {
    deps.log.writeLog(formatLine("Fehler beim Erzeugen Socket : %d", linkError));
    if (state.verbose) deps.console.print(formatText("Socket-Error: %d\n", linkError));
    return linkError;
  }
  if (setDottedAddress(state.socket, state.terminalName) != 0) {
    linkError = resolveHostName(state.socket, state.terminalName);
    if (linkError != 0) {
      deps.console.print("Terminal nicht gefunden!\n");
      return linkError;
    }
  }
  if ((linkError = setPort(state.socket, kTerminalPort)) != 0) return linkError;
  if ((linkError = setTimeout(state.socket, kTerminalTimeoutSeconds)) != 0) return linkError;
  if (state.verbose) deps.console.print("Start Socket\n\n");
  if (openConnection(state.socket) != 0) {
    linkError = lastSocketError(state.socket);
    if (state.verbose) deps.console.print(formatText("SocketOpen-Error: %d", linkError));
    return linkError;
  }
  return 0;
}

// Writes the run's last status once more when a lock kept it out of the row
// after the row writes' shared lock bound was spent: the row must not show
// a finished load with an earlier load's status. Within the end's bound.
void writeOwedStatus(RunState& state, RunDependencies& deps) {
  int32_t owed = 0;
  if (!deps.database.owedStatus(owed)) return;
  const int32_t r = deps.database.writeOwedStatus(deps.time.timestampText(kRowTimestampFormat));
  if (r == 0) {
    deps.log.writeLog(formatLine("Status %d in Kvs1140Trm nachgetragen", owed));
    return;
  }
  if (state.verbose) deps.console.print(formatText(kRowWriteFailedFormat, r));
  if (r != ora::kNoData) {
    deps.log.writeLog(formatLine("Fehler Schreiben Kvs1140Trm (Status) : %d", r));
  }
}

// Marks the load as ended and commits. Returns 0 when the end of the load is
// durable, or the status of the first step that kept it from being so: the
// end mark's (a terminal without a row, 1403, aside) or the commit's.
int32_t endLoad(RunState& state, RunDependencies& deps) {
  writeOwedStatus(state, deps);
  state.status =
      deps.database.markLoadEnd(state.terminalName, deps.time.timestampText(kRowTimestampFormat));
  int32_t endStatus = 0;
  if (state.status != 0) {
    if (state.verbose) {
      deps.console.print("\n");
      deps.console.print(formatText(kRowWriteFailedFormat, state.status));
    }
    deps.log.writeLog(formatLine("Fehler Schreiben Kvs1140Trm (Ende) : %d", state.status));
    if (state.status != ora::kNoData) endStatus = state.status;
  }
  if (deps.database.commitWork() == 0) {
    const int32_t commitStatus = deps.database.lastCommitStatus();
    deps.log.writeLog(formatLine("Fehler Commit : %d", commitStatus));
    // A commit that failed without a code still failed.
    if (endStatus == 0) endStatus = commitStatus != 0 ? commitStatus : kCommitFailed;
  }
  return endStatus;
}

}  // namespace

int32_t runLoad(const std::vector<std::string>& args, RunState& state, RunDependencies& deps) {
  // 1. Every run leaves its banner and start line, whatever follows.
  deps.log.writeLog("\n\n========================================>");
  deps.log.writeLog(formatLine("Start : %s", deps.time.timestampText("ddmmyyyyhhminss").c_str()));

  // 2. The arguments, each stored once its own check has passed.
  if (args.size() < 3) {
    return refuse(deps, "fehlender Parameter\n", "falsche Parameteranzahl --> Abbruch");
  }
  std::string user;
  if (int32_t r = checkName(deps, kUserCheck, args[0], user); r != 0) return r;
  state.userName = std::move(user);
  std::string terminal;
  if (int32_t r = checkName(deps, kTerminalCheck, args[1], terminal); r != 0) return r;
  state.terminalName = std::move(terminal);
  if (args[2].size() > kModeChars) {
    return refuse(deps, "falscher Modus !!!\n", "falscher Modus --> Abbruch");
  }
  state.mode = args[2];
  upperCase(state.mode);

  // 3. The debug switch, then the installation's secrets.
  if (args.size() > 3) {
    std::string flag = args[3];
    if (upperCase(flag) == "/D") state.verbose = true;
  }
  if (int32_t r = loadSecret(deps, kSettingsKeyVariable, state.settingsKey); r != 0) return r;
  if (int32_t r = loadSecret(deps, kTerminalPasswordVariable, state.terminalPassword); r != 0) {
    return r;
  }

  // 4. The database session.
  if (endsBeforeStart(deps)) return signalStatus();
  state.schema = kDefaultSchema;
  state.status = deps.database.connectDatabase(state);
  if (endsBeforeStart(deps)) return signalStatus();
  if (state.status != 0) {
    deps.log.writeLog(formatLine("DbConnect-Fehler %d   --> Abbruch", state.status));
    return state.status;
  }
  if (state.verbose) deps.console.print("DbConnect\n");

  // 5. The entries.
  CollectDependencies collect{deps.log, deps.console, deps.database, deps.builder};
  state.status = collectEntries(state, collect);
  if (endsBeforeStart(deps)) return signalStatus();
  if (state.status != 0) return state.status;

  // 6. From the start mark on, every run reaches its end.
  state.status =
      deps.database.markLoadStart(state.terminalName, deps.time.timestampText(kRowTimestampFormat),
                                  state.userName, kLoadName, kLoadType);
  // A signal that cut the start mark short leaves nothing written.
  if (state.status != 0 && endsBeforeStart(deps)) return signalStatus();
  if (state.status != 0) {
    deps.log.writeLog(formatLine("Fehler Schreiben Kvs1140Trm : %d\n", state.status));
    if (state.verbose) deps.console.print(formatText(kRowWriteFailedFormat, state.status));
  }

  // 7. to 9. The terminal, or the error path that records why not. A signal
  // stops the link or the dialogue where it stands and takes the error path
  // as an interrupted call.
  int32_t linkError = interruptSignal() != 0 ? wsa::kInterrupted : linkTerminal(state, deps);
  if (linkError == 0) deps.session.runTerminalSession(state);
  bool signalLogged = false;
  if (const int signal = interruptSignal(); signal != 0) {
    beginEndPath();
    deps.log.writeLog(formatLine("Signal %s (%d) erhalten, Laden abgebrochen",
                                 signalName(signal).c_str(), signal));
    signalLogged = true;
    linkError = wsa::kInterrupted;
  }
  if (linkError != 0) {
    deps.log.writeLog(formatLine("Socket-Error : %d", linkError));
    if (state.verbose) deps.console.print(formatText("Socket-Error: %d\n", linkError));
    const int32_t r = deps.database.writeLoadStatus(
        state.terminalName, deps.time.timestampText(kRowTimestampFormat), linkError, 0);
    if (r != 0 && state.verbose) deps.console.print(formatText(kRowWriteFailedFormat, r));
    if (r != 0 && r != ora::kNoData) {
      deps.log.writeLog(formatLine("Fehler Schreiben Kvs1140Trm (Status) : %d", r));
    }
  }

  // 10. The end of the load, and the release of what the run built. A
  // signal from here on cuts nothing short: it is logged and sets the exit
  // code.
  beginEndPath();
  const int32_t endStatus = endLoad(state, deps);
  if (state.socket != nullptr) {
    closeConnection(state.socket);
    freeSocket(state.socket);
    state.socket = nullptr;
  }
  clear(state.commands);
  clear(state.entries.values);
  clear(state.entries.types);
  clear(state.entries.names);

  // 11. The result line: the terminal's last reply, or its code alone.
  std::string& reply = state.lastReply;
  if (!reply.empty() && reply.compare(0, 3, "250") != 0 && reply.compare(0, 3, "200") != 0) {
    reply.resize(std::min<std::size_t>(reply.size(), 3));
  }
  // A signal that came once the load was over (the status, the end mark,
  // the commit) changes only the exit code, but the log names it.
  if (const int signal = interruptSignal(); signal != 0 && !signalLogged) {
    deps.log.writeLog(formatLine("Signal %s (%d) erhalten beim Abschluss des Ladens",
                                 signalName(signal).c_str(), signal));
  }
  deps.log.writeLog("Programm beendet");
  // A load whose end is not durable must not read as a clean one.
  if (endStatus != 0) {
    deps.console.print(formatText("Ende des Ladens nicht gespeichert, Fehler: %d\n", endStatus));
  }
  // The reply is printed as a text: it ends at a zero byte, if any; the
  // terminal's control bytes are shown escaped.
  std::string shown;
  appendEscaped(shown, std::string_view(reply).substr(0, reply.find('\0')));
  deps.console.print(shown);
  deps.console.print("\n");
  // An interrupted load tells its caller so by the exit code, before all.
  return interruptSignal() != 0 ? signalStatus() : endStatus;
}

}  // namespace ravlon
