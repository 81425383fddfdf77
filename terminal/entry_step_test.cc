#include "terminal/entry_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/crc16.h"
#include "terminal/terminal_dialogue.h"

namespace ravlon {
namespace {

using Refusal = EntryStep::Refusal;

TEST(EntryStep, LengthIsThatOfTheStepSent) {
  // Values of every length up to past the limit: the step's length, its CRC
  // of one to four hex digits included, is the one the dialogue writes.
  for (std::size_t n = 0; n <= 90; ++n) {
    const std::string value(n, static_cast<char>('a' + n % 26));
    const std::string_view sent = sentValue(value);
    const EntryStep step = entryStep("STRING", "Name", sent);
    const std::size_t written = updateStepText(entryPayload("STRING", "Name", sent)).size();
    EXPECT_EQ(step.stepChars, written) << n;
    EXPECT_EQ(step.refusal, written > kStepTextChars ? Refusal::kTooLong : Refusal::kNone) << n;
  }
}

TEST(EntryStep, Refusals) {
  // The longest value of x's whose step still fits.
  std::string longest;
  while (updateStepText(entryPayload("T", "N", longest + "x")).size() <= kStepTextChars) {
    longest += "x";
  }
  const struct {
    std::string type, name, value;
    Refusal refusal;
  } cases[] = {
      {"STRING", "StoNr1", "12", Refusal::kNone},
      {"T", "N", longest, Refusal::kNone},
      {"T", "N", longest + "x", Refusal::kTooLong},
      {"STR\nING", "N", "1", Refusal::kLineBreak},
      {"STRING", "N\r", "1", Refusal::kLineBreak},
      {"STRING", "N", "a\r\nb", Refusal::kLineBreak},
      // A line break is named before the length.
      {"STRING", "N", std::string(200, 'x') + "\n", Refusal::kLineBreak},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entryStep(c.type, c.name, c.value).refusal, c.refusal) << c.type << c.name << c.value;
  }
  EXPECT_EQ(updateStepText(entryPayload("T", "N", longest)).size(), kStepTextChars);
}

TEST(EntryStep, StepWithTheCarriedCrcIsTheOneWithAFreshCrc) {
  // Values whose CRCs have one to four hex digits, and every length up to
  // the longest step that is sent: the step written with the CRC taken for
  // the length check is the one framed with a CRC of the whole payload.
  std::vector<std::string> values = {"4711", "\xE4\xF6\xFC\xDF", "a\x1B[2Jb"};
  for (uint16_t below : {0x10, 0x100, 0x1000}) {
    for (int i = 0;; ++i) {
      const std::string value = std::to_string(i);
      const std::string payload = entryPayload("STRING", "N", value);
      if (crc16Buffer(payload.data(), payload.size(), 0) < below) {
        values.push_back(value);
        break;
      }
    }
  }
  for (std::size_t n = 0; n <= kStepTextChars; ++n) values.push_back(std::string(n, 'x'));
  for (const std::string& value : values) {
    const std::string_view sent = sentValue(value);
    const EntryStep step = entryStep("STRING", "N", sent);
    if (step.refusal != Refusal::kNone) continue;
    char out[kStepTextChars];
    const std::size_t size = writeEntryStep(step, "STRING", "N", sent, out);
    EXPECT_EQ(std::string(out, size), updateStepText(entryPayload("STRING", "N", sent))) << value;
    EXPECT_EQ(size, step.stepChars) << value;
  }
}

TEST(EntryStep, PlainOnlyWithoutControlBytes) {
  const struct {
    std::string type, name, value;
    bool plain;
  } cases[] = {
      {"STRING", "StoNr1", "4711", true},
      {"STRING",
       "Stra\xDF"
       "e",
       "\xE4\xA0\xFF", true},
      {"STR\x1BING", "N", "1", false},
      {"STRING", "N\x7F", "1", false},
      {"STRING", "N",
       "a\x9B"
       "b",
       false},
      {"STRING", "N", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entryStep(c.type, c.name, c.value).plain, c.plain) << c.type << c.name << c.value;
  }
}

TEST(EntryStep, EmptyValueGoesOutAsZero) {
  EXPECT_EQ(sentValue(""), "0");
  EXPECT_EQ(sentValue(" "), " ");
}

}  // namespace
}  // namespace ravlon
