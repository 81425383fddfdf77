#include "terminal/entry_step.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(EntryStep, EmptyValueGoesOutAsZero) {
  EXPECT_EQ(sentValue(""), "0");
  EXPECT_EQ(sentValue(" "), " ");
}

}  // namespace
}  // namespace ravlon
