#include "terminal/terminal_dialogue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/interrupt.h"
#include "base/secret.h"
#include "base/shown_bytes.h"
#include "base/string_list.h"
#include "db/oracle_status.h"
#include "terminal/crc16.h"
#include "terminal/terminal_socket.h"

namespace ravlon {
namespace {

// Replies longer than this are logged with this many characters.
constexpr int32_t kLoggedReplyChars = 190;
// What an empty reply (a zero byte first) counts as.
constexpr const char* kNoReplyText = " 99keine Antwort  ";
// The last reply of an entry that was refused before it was sent.
constexpr const char* kRefusedReply = " 98";
// Both are read back as the codes the row then holds.
static_assert(kNoReplyText[1] - '0' == kEmptyReply / 10 &&
              kNoReplyText[2] - '0' == kEmptyReply % 10);
static_assert(kRefusedReply[1] - '0' == kEntryRefused / 10 &&
              kRefusedReply[2] - '0' == kEntryRefused % 10);

// Returns item `index` of `list`, or an empty text when there is none.
std::string_view itemAt(const StringList* list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->count) return {};
  return list->items[index];
}

// Returns the length of the text at `text`, at most `limit`: it ends at its
// first zero byte.
std::size_t textLength(const char* text, std::size_t limit) {
  const void* zero = std::memchr(text, '\0', limit);
  return zero == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(zero) - text);
}

}  // namespace

std::string entryPayload(std::string_view type, std::string_view name, std::string_view value) {
  std::string payload;
  payload.reserve(type.size() + name.size() + value.size() + 2);
  payload.append(type).append(" ").append(name).append(" ").append(value);
  return payload;
}

std::size_t writeUpdateStep(std::string_view payload, char* out) {
  char* at = writeStepHead(crc16Buffer(payload.data(), payload.size(), 0), payload.size(), out);
  at = std::copy(payload.begin(), payload.end(), at);
  return static_cast<std::size_t>(at - out);
}

std::string updateStepText(std::string_view payload) {
  std::string step(payload.size() + kStepFrameChars, '\0');
  step.resize(writeUpdateStep(payload, step.data()));
  return step;
}

int32_t replyCodeNumber(std::string_view code) {
  std::size_t i = 0;
  while (i < code.size() && (code[i] == ' ' || code[i] == '\t')) ++i;
  bool negative = false;
  if (i < code.size() && (code[i] == '+' || code[i] == '-')) negative = code[i++] == '-';
  int64_t number = 0;
  while (i < code.size() && code[i] >= '0' && code[i] <= '9') {
    if (number < INT32_MAX) number = number * 10 + (code[i] - '0');
    ++i;
  }
  if (number > INT32_MAX) number = INT32_MAX;
  return static_cast<int32_t>(negative ? -number : number);
}

TerminalDialogue::TerminalDialogue(RunLog& log, Console& console, Timestamper& time,
                                   Database& database)
    : log_(log), console_(console), time_(time), database_(database) {}

int32_t TerminalDialogue::runTerminalSession(RunState& state) {
  log_.writeLog("-->Registry schreiben: ");
  if (state.verbose) console_.print("Befehlsfolge festlegen.\n");

  int32_t r = 0;
  // The login step is put together in a secret of its own, so that no copy
  // of the password is left behind.
  Secret login;
  login.reserve(8 + state.terminalPassword.size());
  login.append("230PASS ");
  login.append(state.terminalPassword.view());
  if (append(state.commands, "200") == 0 || append(state.commands, "331USER Supervisor") == 0 ||
      append(state.commands, login.view()) == 0) {
    r = kNoMemory;
  } else {
    stepIndex_ = 0;
    r = runDialogue(state, false);
  }
  // A signal stops the dialogue without a word: the run says why and
  // records it.
  if (interruptSignal() != 0) return wsa::kInterrupted;
  if (r != 0) {
    const std::string text = formatLine("Anmeldung an Term. fehlgeschlagen, Fehler %d", r);
    log_.writeLog(text);
    console_.print(text);
    return r;
  }

  // Every entry's log line begins with the same "an Terminal <name>: ".
  LineText head;
  head.append("an Terminal ").appendEscaped(state.terminalName).append(": ");
  StringList* values = state.entries.values;
  const int32_t count = itemCount(values);
  for (int32_t i = 0; i < count; ++i) {
    if (interruptSignal() != 0) return wsa::kInterrupted;
    // An empty value goes out as "0"; the item's spare bytes take it in place.
    if (values->items[i][0] == '\0') std::memcpy(values->items[i], "0", 2);
    const std::string_view type = itemAt(state.entries.types, i);
    const std::string_view name = itemAt(state.entries.names, i);
    const std::string_view value = values->items[i];

    // Every entry's exchange starts at its own placeholder step, whatever
    // became of the exchange before it.
    stepIndex_ = itemCount(state.commands);
    const EntryStep check = entryStep(type, name, value);
    if (check.refusal == EntryStep::Refusal::kLineBreak) {
      r = refuseEntry(state, type, name, "   Eintrag mit Zeilenumbruch, nicht gesendet: %s %s");
      continue;
    }
    if (check.refusal == EntryStep::Refusal::kTooLong) {
      r = refuseEntry(state, type, name, "   Eintrag zu lang, nicht gesendet: %s %s");
      continue;
    }
    // The step is formatted on the stack with the CRC taken for its length
    // check: an entry that is not refused fits a step.
    char step[kStepTextChars];
    const std::size_t stepSize = writeEntryStep(check, type, name, value, step);
    if (append(state.commands, "200") == 0 ||
        append(state.commands, std::string_view(step, stepSize)) == 0) {
      r = kNoMemory;
      log_.writeLog(formatLine("   Kein Speicher f\xFCr Eintrag: %s %s", escapedText(type).c_str(),
                               escapedText(name).c_str()));
      recordStatus(state, r);
      continue;
    }
    // The values come from the database: shown escaped, sent as they are.
    LineText line = head;
    const std::string_view stepText(step, stepSize);
    if (check.plain) {
      line.append(stepText);
    } else {
      line.appendEscaped(stepText);
    }
    log_.writeLog(line.text());
    r = runDialogue(state, true);
  }
  return interruptSignal() != 0 ? wsa::kInterrupted : r;
}

int32_t TerminalDialogue::runDialogue(RunState& state, bool assumeOk) {
  // One byte more than a reply may bring, so that every reply ends in a zero.
  std::array<char, kReplyCapacity + 1> reply;
  for (;;) {
    if (stepIndex_ < 0 || stepIndex_ >= itemCount(state.commands)) return 0;
    // After a signal no further line is sent.
    if (interruptSignal() != 0) return wsa::kInterrupted;
    // The reply's code is read as a text: zeros behind a short reply.
    std::memset(reply.data(), 0, 4);
    if (assumeOk) {
      std::memcpy(reply.data(), "200", 3);
      assumeOk = false;
    } else {
      const int32_t n = receiveData(state.socket, reply.data(), kReplyCapacity, kReplyMinimum);
      if (n <= 0) return handleReadFailure(state);
      reply[static_cast<std::size_t>(n)] = '\0';
      // The reply ends at its first zero byte; the log shows at most its
      // first kLoggedReplyChars, and no line end.
      const std::size_t length = textLength(reply.data(), static_cast<std::size_t>(n));
      const std::size_t cut =
          n == 1 ? 1 : static_cast<std::size_t>(n > kLoggedReplyChars ? kLoggedReplyChars : n - 2);
      const std::string_view shown(reply.data(), std::min(length, cut));
      // The terminal's bytes are shown escaped, cut to the log's line buffer.
      char line[kLineBufferChars];
      std::memcpy(line, "   ", 3);
      log_.writeLog(std::string_view(line, writeEscaped(line, 3, sizeof line, shown)));
      if (state.verbose) {
        console_.print("Terminalantwort: " + escapedReply(std::string_view(reply.data(), length)));
      }
      state.lastReply.assign(reply.data(), length >= 2 ? length - 2 : 0);
    }

    const char* expected = state.commands->items[stepIndex_];
    if (std::memcmp(reply.data(), expected, 3) != 0) return handleMismatch(state, reply.data());

    ++stepIndex_;
    if (stepIndex_ >= itemCount(state.commands)) return 0;

    // The command and its line end go out in one send, straight from the
    // item: its spare bytes take the CR LF while it is sent, and the item
    // is as it was afterwards.
    char* const item = state.commands->items[stepIndex_];
    const std::size_t itemSize = std::strlen(item);
    const std::size_t commandStart = std::min<std::size_t>(itemSize, 3);
    item[itemSize] = '\r';
    item[itemSize + 1] = '\n';
    const std::string_view line(item + commandStart, itemSize - commandStart + 2);
    const bool sent =
        sendData(state.socket, line.data(), static_cast<int32_t>(line.size()), true) != -1;
    if (sent && state.verbose) {
      if (line.find("USER") != std::string::npos || line.find("PASS") != std::string::npos) {
        console_.print(formatText("An Terminal gesendet: %s\n",
                                  (std::string(line.substr(0, 5)) + "**********").c_str()));
      } else {
        console_.print("An Terminal gesendet: " + escapedReply(line));
      }
    }
    item[itemSize] = '\0';
    item[itemSize + 1] = '\0';
    if (!sent) return handleWriteFailure(state);
  }
}

int32_t TerminalDialogue::handleMismatch(RunState& state, const char* reply) {
  const char* text = reply[0] == '\0' ? kNoReplyText : reply;
  state.lastReply.assign(text, textLength(text, 3));
  const int32_t code = replyCodeNumber(state.lastReply);
  log_.writeLog(formatLine("   unerwartete Antwort v. Terminal : %d", code));
  recordStatus(state, code);
  ++stepIndex_;
  return code;
}

int32_t TerminalDialogue::handleReadFailure(RunState& state) {
  if (interruptSignal() != 0) return wsa::kInterrupted;  // the run reports it
  int32_t code = lastSocketError(state.socket);
  // A time-out or a closed peer records no code of its own. After a connect
  // that completed at once nothing was recorded at all, and 0 would read as
  // a met step: a login that never got its reply would count as done.
  if (code == 0) code = wsa::kTimedOut;
  log_.writeLog(formatLine("   Socket-Error Lesen : %d", code));
  if (state.verbose) console_.print(formatText("Read-Error: %d\n", code));
  // Recorded like a refused reply: a load whose entries never got their
  // replies must not leave a row that reads as a clean load.
  recordStatus(state, code);
  return code;
}

int32_t TerminalDialogue::handleWriteFailure(RunState& state) {
  if (interruptSignal() != 0) return wsa::kInterrupted;  // the run reports it
  const int32_t code = lastSocketError(state.socket);
  log_.writeLog(formatLine("   Socket-Error Schreiben : %d", code));
  console_.print(formatText("Write Error: %d\n", code));
  recordStatus(state, code);
  return code;
}

int32_t TerminalDialogue::refuseEntry(RunState& state, std::string_view type, std::string_view name,
                                      const char* format) {
  const std::string typeText = escapedText(type);
  const std::string nameText = escapedText(name);
  log_.writeLog(formatLine(format, typeText.c_str(), nameText.c_str()));
  if (state.verbose) {
    console_.print(
        formatText("Eintrag nicht gesendet: %s %s\n", typeText.c_str(), nameText.c_str()));
  }
  state.lastReply = kRefusedReply;
  recordStatus(state, kEntryRefused);
  return kEntryRefused;
}

void TerminalDialogue::recordStatus(RunState& state, int32_t code) {
  state.status = database_.writeLoadStatus(state.terminalName,
                                           time_.timestampText(kRowTimestampFormat), code, 0);
  if (state.status != 0 && state.verbose) {
    console_.print(formatText(kRowWriteFailedFormat, state.status));
  }
  // A status that was not recorded (a row lock held past the run's bound,
  // -54) is logged; a terminal without a row (1403) shows in the end mark.
  if (state.status != 0 && state.status != ora::kNoData) {
    log_.writeLog(formatLine("Fehler Schreiben Kvs1140Trm (Status) : %d", state.status));
  }
}

}  // namespace ravlon
