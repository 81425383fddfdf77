// The conversation with the terminal: the login as "Supervisor", then one
// UPDSYSDB command per entry, each reply's code checked against the step list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/timestamp.h"
#include "db/database.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "load/tool_status.h"
#include "terminal/entry_step.h"
#include "terminal/terminal_session.h"

namespace ravlon {

// Bytes one reply may bring, and the least that makes a reply.
inline constexpr int32_t kReplyCapacity = 2000;
inline constexpr int32_t kReplyMinimum = 3;
// An entry that is not sent whole and as one line (entry_step.h) gets
// kEntryRefused (load/tool_status.h).

// Returns the entry's payload: type, name and value separated by one blank.
std::string entryPayload(std::string_view type, std::string_view name, std::string_view value);
// Writes the step text of a payload, "200UPDSYSDB <crc hex> <length>
// <payload>", to `out` (room for the payload and kStepFrameChars); returns
// its length.
std::size_t writeUpdateStep(std::string_view payload, char* out);
// Returns the step text of a payload, as writeUpdateStep writes it.
std::string updateStepText(std::string_view payload);
// Returns the number at the start of a reply code, read like atoi (leading
// blanks and tabs, a sign, digits); 0 when there is no digit.
int32_t replyCodeNumber(std::string_view code);

class TerminalDialogue : public TerminalSession {
 public:
  TerminalDialogue(RunLog& log, Console& console, Timestamper& time, Database& database);

  // Returns 0 when the login and the last entry's exchange succeeded; the
  // login's code when it failed; otherwise the last entry's result.
  int32_t runTerminalSession(RunState& state) override;

  // Returns 0 once every step up to the end of `state.commands` was met, else
  // the code of the mismatch or of the socket failure that ended the exchange.
  // With `assumeOk` the first reply is taken as "200" without reading.
  int32_t runDialogue(RunState& state, bool assumeOk);

  // Returns the index of the step whose reply is awaited next.
  int32_t stepIndex() const { return stepIndex_; }

 private:
  int32_t handleMismatch(RunState& state, const char* reply);
  int32_t handleReadFailure(RunState& state);
  int32_t handleWriteFailure(RunState& state);
  int32_t refuseEntry(RunState& state, std::string_view type, std::string_view name,
                      const char* reason);
  void recordStatus(RunState& state, int32_t code);

  RunLog& log_;
  Console& console_;
  Timestamper& time_;
  Database& database_;
  int32_t stepIndex_ = 0;
};

}  // namespace ravlon
