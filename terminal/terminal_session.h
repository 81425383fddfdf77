// The dialogue with the terminal, as the run sequence calls it.
#pragma once

#include <cstdint>

namespace ravlon {

struct RunState;

class TerminalSession {
 public:
  virtual ~TerminalSession() = default;
  // Returns 0 when the login and the last entry's exchange succeeded; the
  // login's code when it failed; otherwise the last entry's result. Leaves
  // the terminal's last reply in `state.lastReply`.
  virtual int32_t runTerminalSession(RunState& state) = 0;
};

}  // namespace ravlon
