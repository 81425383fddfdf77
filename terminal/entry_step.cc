#include "terminal/entry_step.h"

#include <algorithm>
#include <charconv>

#include "base/shown_bytes.h"
#include "terminal/crc16.h"

namespace ravlon {
namespace {

// "200UPDSYSDB " and the two blanks of the frame.
constexpr std::size_t kFixedFrameChars = 12 + 2;

std::size_t digitCount(std::size_t value, std::size_t base) {
  std::size_t digits = 1;
  while (value >= base) {
    value /= base;
    ++digits;
  }
  return digits;
}

// Returns `crc` updated with the bytes of `piece`; sets `controls` when one
// of them is a control byte (base/shown_bytes.h). Each byte of an entry is
// read once for both.
uint16_t scanPiece(std::string_view piece, uint16_t crc, bool& controls) {
  for (char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    crc = crc16Update(byte, crc);
    controls |= isControlByte(byte);
  }
  return crc;
}

bool hasLineBreak(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

std::string_view sentValue(std::string_view value) {
  return value.empty() ? std::string_view("0") : value;
}

EntryStep entryStep(std::string_view type, std::string_view name, std::string_view value) {
  EntryStep step;
  // The payload "type name value", its CRC taken piece by piece. A line
  // break is a control byte: only an entry that holds one is looked at for
  // it.
  const std::size_t payload = type.size() + name.size() + value.size() + 2;
  bool controls = false;
  uint16_t crc = scanPiece(type, 0, controls);
  crc = crc16Update(' ', crc);
  crc = scanPiece(name, crc, controls);
  crc = crc16Update(' ', crc);
  step.crc = scanPiece(value, crc, controls);
  step.plain = !controls;
  step.stepChars = kFixedFrameChars + digitCount(step.crc, 16) + digitCount(payload, 10) + payload;
  if (!step.plain && (hasLineBreak(type) || hasLineBreak(name) || hasLineBreak(value))) {
    step.refusal = EntryStep::Refusal::kLineBreak;
  } else if (step.stepChars > kStepTextChars) {
    step.refusal = EntryStep::Refusal::kTooLong;
  }
  return step;
}

char* writeStepHead(uint16_t crc, std::size_t payloadChars, char* out) {
  static constexpr std::string_view kHead = "200UPDSYSDB ";
  char* at = std::copy(kHead.begin(), kHead.end(), out);
  at = std::to_chars(at, at + 4, crc, 16).ptr;
  *at++ = ' ';
  at = std::to_chars(at, at + 20, payloadChars).ptr;
  *at++ = ' ';
  return at;
}

std::size_t writeEntryStep(const EntryStep& step, std::string_view type, std::string_view name,
                           std::string_view value, char* out) {
  // The pieces go straight behind the frame: no payload is put together
  // first.
  char* at = writeStepHead(step.crc, type.size() + name.size() + value.size() + 2, out);
  at = std::copy(type.begin(), type.end(), at);
  *at++ = ' ';
  at = std::copy(name.begin(), name.end(), at);
  *at++ = ' ';
  at = std::copy(value.begin(), value.end(), at);
  return static_cast<std::size_t>(at - out);
}

}  // namespace ravlon
