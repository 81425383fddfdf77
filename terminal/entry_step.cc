#include "terminal/entry_step.h"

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

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string_view sentValue(std::string_view value) {
  return value.empty() ? std::string_view("0") : value;
}

EntryStep entryStep(std::string_view type, std::string_view name, std::string_view value) {
  EntryStep step;
  // The payload "type name value", its CRC taken piece by piece.
  const std::size_t payload = type.size() + name.size() + value.size() + 2;
  uint16_t crc = crc16Buffer(type.data(), type.size(), 0);
  crc = crc16Buffer(" ", 1, crc);
  crc = crc16Buffer(name.data(), name.size(), crc);
  crc = crc16Buffer(" ", 1, crc);
  crc = crc16Buffer(value.data(), value.size(), crc);
  step.stepChars = kFixedFrameChars + digitCount(crc, 16) + digitCount(payload, 10) + payload;
  if (hasLineBreak(type) || hasLineBreak(name) || hasLineBreak(value)) {
    step.refusal = EntryStep::Refusal::kLineBreak;
  } else if (step.stepChars > kStepTextChars) {
    step.refusal = EntryStep::Refusal::kTooLong;
  }
  return step;
}

}  // namespace ravlon
