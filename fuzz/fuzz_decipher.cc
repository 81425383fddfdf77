// Fuzzes the value cipher. The first byte chooses the mode, the second the
// key's length; the key follows. The rest is either hexadecimal text to
// decipher as it stands, or a value that must come back unchanged from
// enciphering and deciphering.
#include <string>

#include "fuzz/fuzz_support.h"
#include "settings/blowfish.h"

namespace {

using ravlon::fuzz::check;

// Returns true when `text` holds only the upper-case hexadecimal digits.
bool upperHex(std::string_view text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

void decipherRaw(std::string_view hex, std::string_view key) {
  std::string output = "left over";
  check(ravlon::decipherText(hex, output, key) == 1, "decipherText did not return 1");
  const std::size_t groups = (hex.size() + 15) / 16;
  check(output.size() == groups * 8 + 1, "an output not of 8 bytes per group and a zero");
  check(output.back() == '\0', "an output without its closing zero byte");
  check(ravlon::plainValue(output).size() <= groups * 8, "a value longer than its output");
}

void roundTrip(std::string_view plain, std::string_view key) {
  // A value ends at its first zero byte; beyond it nothing is kept.
  plain = plain.substr(0, plain.find('\0'));
  const std::string hex = ravlon::encipherText(plain, key);
  check(hex.size() == (plain.size() + 7) / 8 * 16, "an enciphered text of the wrong length");
  check(upperHex(hex), "an enciphered text with other than upper-case hex digits");
  std::string output;
  ravlon::BlowfishKey scratch;
  check(ravlon::decipherText(hex, output, key, scratch) == 1, "decipherText did not return 1");
  check(ravlon::plainValue(output) == plain, "a value came back altered");
  for (const uint32_t word : scratch.tables().p) check(word == 0, "the expanded key was kept");
  for (const auto& box : scratch.tables().s) {
    for (const uint32_t word : box) check(word == 0, "the expanded key was kept");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ravlon::fuzz::InputReader input(data, size);
  const uint8_t mode = input.byte();
  const std::string_view key = input.bytes(input.byte() % 64);
  const std::string_view text = input.rest();
  if (mode % 2 == 0) {
    decipherRaw(text, key);
  } else {
    roundTrip(text, key);
  }
  return 0;
}
