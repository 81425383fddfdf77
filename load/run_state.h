// The state of one run, shared by every part of the tool.
#pragma once

#include <cstdint>
#include <string>

#include "base/secret.h"
#include "base/string_list.h"

namespace ravlon {

struct TerminalSocket;

// The entries to load: entry i is (values[i], types[i], names[i]).
struct EntryLists {
  StringList* values = nullptr;
  StringList* types = nullptr;
  StringList* names = nullptr;
};

// Widths of the command-line arguments.
inline constexpr std::size_t kUserNameChars = 50;
inline constexpr std::size_t kTerminalNameChars = 255;
inline constexpr std::size_t kModeChars = 4;

struct RunState {
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  // Releases the lists; the socket is released by the run sequence.
  ~RunState();

  std::string userName;
  std::string terminalName;
  std::string mode;
  bool verbose = false;
  int32_t status = 0;
  std::string lastReply;
  std::string dbSystem;
  std::string schema;
  EntryLists entries;
  StringList* commands = nullptr;
  TerminalSocket* socket = nullptr;

  // The installation's two secrets, read at the start of the run. They are
  // handed to the settings reader and to the terminal login, and never shown.
  Secret settingsKey;
  Secret terminalPassword;

  // Set once the installation settings file was found unreadable (missing,
  // no rights, not a regular file) and that was reported; the connect then
  // adds no words of its own about the empty database system.
  bool settingsUnreadable = false;
  // The settings file's path as the run opens it, once its name was matched
  // (in another case where only such a file exists); empty before that.
  std::string settingsFile;
};

}  // namespace ravlon
