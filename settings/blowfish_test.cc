/*
 * Tests the cipher against published vectors, then its key schedule, its wiping and the
 * hexadecimal form of the settings values. The cipher tests work on words in the common byte
 * order, while the text tests go through decipherText and encipherText with the file's order.
 * Helpers convert between hexadecimal text, bytes and words, so that expected values can be built
 * without the functions under test. Most text tests share one seven-letter key.
 */
#include "settings/blowfish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ravlon {
namespace {

constexpr std::string_view kKey = "QWERTZU";

// Returns the bytes given as hexadecimal text (upper-case digits).
std::string bytesOf(std::string_view hex) {
  std::string bytes;
  // Takes whole pairs only; an odd last digit is left out.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Returns the word of 4 bytes, the first most significant (the common packing).
uint32_t wordHighFirst(std::string_view b) {
  // The cast to unsigned char comes first, as a negative char would otherwise spread its sign over
  // the upper bits.
  return static_cast<uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[3]));
}

// Returns the word of 4 bytes, the first least significant (the file's packing).
uint32_t wordLowFirst(std::string_view b) {
  // Reverses the four bytes and reuses the other packing. The braces build a string of exactly
  // four characters, zero bytes included.
  return wordHighFirst(std::string{b[3], b[2], b[1], b[0]});
}

std::string hexOf(uint32_t left, uint32_t right) {
  // Sixteen digits and the terminating zero; %08X keeps leading zeros, which the comparison with
  // the vectors needs.
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", left, right);
  return text;
}

bool allZero(const BlowfishTables& t) {
  for (uint32_t w : t.p) {
    if (w != 0) return false;
  }
  for (const auto& box : t.s) {
    for (uint32_t w : box) {
      if (w != 0) return false;
    }
  }
  return true;
}

// Published vectors of the cipher, key, plain and cipher block in the common
// packing (first byte most significant).
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(BlowfishKeyTest, PublishedVectors) {
  const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    BlowfishKey key;
    key.expand(bytesOf(v.key));
    std::string plain = bytesOf(v.plain);
    // encipher works on words and knows no byte order, so the vectors' packing is applied here,
    // outside the class.
    uint32_t left = wordHighFirst(plain);
    uint32_t right = wordHighFirst(plain.substr(4));
    key.encipher(left, right);
    EXPECT_EQ(hexOf(left, right), v.cipher);
    // Deciphers the result in place, so one vector checks both directions.
    key.decipher(left, right);
    EXPECT_EQ(hexOf(left, right), v.plain);
  }
}

TEST(BlowfishKeyTest, InitialValuesStartAndEndWithTheDigitsOfPi) {
  // The first and last words of the P-array and of the boxes show a table that is shifted or cut
  // short.
  EXPECT_EQ(kBlowfishInitialValues.p[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitialValues.p[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitialValues.s[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitialValues.s[3][255], 0x3AC372E6u);
}

TEST(BlowfishKeyTest, SevenLetterKeyIsCycledOverSeventyTwoBytes) {
  // The P-array takes 18 * 4 = 72 key bytes. Writing the repetition out by hand must therefore
  // give the same tables as the short key.
  std::string cycled;
  while (cycled.size() < 72) cycled += kKey;
  cycled.resize(72);  // ten times the key, then its first two letters
  BlowfishKey shortKey;
  BlowfishKey longKey;
  shortKey.expand(kKey);
  longKey.expand(cycled);
  EXPECT_EQ(shortKey.tables().p, longKey.tables().p);
  EXPECT_EQ(shortKey.tables().s, longKey.tables().s);

  // 72 = 10 * 7 + 2, so the byte replaced is the key's second letter, W.
  cycled.back() = 'X';  // the 72nd byte takes part as well
  longKey.expand(cycled);
  EXPECT_NE(shortKey.tables().p, longKey.tables().p);
}

TEST(BlowfishKeyTest, EmptyKeyActsAsOneZeroByte) {
  BlowfishKey empty;
  BlowfishKey zero;
  // With no key bytes expand skips the mixing step, and mixing in zeros changes no word, so both
  // schedules start from the same P-array.
  empty.expand("");
  zero.expand(std::string(1, '\0'));
  EXPECT_EQ(empty.tables().p, zero.tables().p);
  EXPECT_EQ(empty.tables().s, zero.tables().s);
}

TEST(DecipherTextTest, LeavesNoWordOfTheExpandedKeyNonZero) {
  // The overload with a caller's key object is used because its tables can still be inspected
  // after the call.
  BlowfishKey scratch;
  std::string output;
  EXPECT_EQ(decipherText(encipherText("secret", kKey), output, kKey, scratch), 1);
  EXPECT_EQ(plainValue(output), "secret");
  EXPECT_TRUE(allZero(scratch.tables()));

  scratch.expand(kKey);
  // Makes sure there is something to wipe; otherwise the last check would pass on tables that were
  // zero all along.
  ASSERT_FALSE(allZero(scratch.tables()));
  scratch.wipe();
  EXPECT_TRUE(allZero(scratch.tables()));
}

TEST(DecipherTextTest, OutputHoldsWholeGroupsAndTheZeroByte) {
  struct Case {
    std::size_t digits;
    std::size_t size;  // groups * 8 + 1
  };
  // The sizes sit around the group borders: 16 digits fill one group and give 9 bytes, the 17th
  // starts a second and gives 17. No digits leave the zero byte alone.
  for (Case c : {Case{0, 1}, Case{2, 9}, Case{16, 9}, Case{17, 17}, Case{32, 17}, Case{33, 25}}) {
    SCOPED_TRACE(c.digits);
    // Old content must be replaced, not appended to, or the sizes below would be too large.
    std::string output = "left over";
    decipherText(std::string(c.digits, '7'), output, kKey);
    ASSERT_EQ(output.size(), c.size);
    EXPECT_EQ(output.back(), '\0');
  }
}

TEST(DecipherTextTest, MissingDigitsOfAShortGroupCountAsZero) {
  std::string shortGroup;
  std::string fullGroup;
  // The third digit has no partner, so the bytes are 0x41, 0xA0 and six zeros, just as in the full
  // group.
  decipherText("41A", shortGroup, kKey);
  decipherText("41A0000000000000", fullGroup, kKey);
  EXPECT_EQ(shortGroup, fullGroup);
}

TEST(DecipherTextTest, LowerCaseLettersAreNoDigits) {
  // "1a" gives (16 * 1 + 49) mod 256 = 65 = 0x41, not 0x1A.
  std::string lower;
  std::string same;
  std::string upper;
  decipherText("1a00000000000000", lower, kKey);
  // Both texts stand for the same cipher block, so comparing the plain outputs proves the digit
  // rule without knowing the plain value.
  decipherText("4100000000000000", same, kKey);
  decipherText("1A00000000000000", upper, kKey);
  EXPECT_EQ(lower, same);
  EXPECT_NE(lower, upper);
}

TEST(DecipherTextTest, HalvesAreReadLeastSignificantByteFirst) {
  BlowfishKey key;
  key.expand(kKey);
  // The digits 0123456789ABCDEF give L = 0x67452301 and R = 0xEFCDAB89.
  uint32_t left = 0x67452301;
  uint32_t right = 0xEFCDAB89;
  key.decipher(left, right);
  std::string expected;
  for (uint32_t w : {left, right}) {
    // Writes each half lowest byte first, the order decipherText has to use for its output.
    for (int shift = 0; shift < 32; shift += 8) expected.push_back(char((w >> shift) & 0xFF));
  }
  expected.push_back('\0');
  std::string output;
  decipherText("0123456789ABCDEF", output, kKey);
  EXPECT_EQ(output, expected);
}

TEST(DecipherTextTest, BlockWithLettersAToFDeciphersToSixLetters) {
  // L with the bytes 64 63 62 61 and R with 00 00 66 65 (most significant
  // first) are the letters a to f and two zero bytes.
  std::string hex = encipherText("abcdef", kKey);
  // Six letters are padded to one group of eight bytes, hence 16 digits.
  ASSERT_EQ(hex.size(), 16u);
  std::string bytes = bytesOf(hex);
  // Goes around decipherText and unpacks the digits by hand, so that a byte order mistake made
  // alike in both directions would still show.
  uint32_t left = wordLowFirst(bytes);
  uint32_t right = wordLowFirst(bytes.substr(4));
  BlowfishKey key;
  key.expand(kKey);
  key.decipher(left, right);
  EXPECT_EQ(left, 0x64636261u);
  EXPECT_EQ(right, 0x00006665u);
}

TEST(DecipherTextTest, CommonPackingDoesNotComeBack) {
  BlowfishKey key;
  key.expand(kKey);
  std::string plain = "abcdefgh";
  uint32_t left = wordHighFirst(plain);
  uint32_t right = wordHighFirst(plain.substr(4));
  key.encipher(left, right);
  std::string output;
  // Key and cipher are the same and only the packing of the halves differs, so a match would mean
  // that decipherText ignores the file's byte order.
  decipherText(hexOf(left, right), output, kKey);
  EXPECT_NE(plainValue(output), plain);
}

TEST(DecipherTextTest, ValueEndsAtItsFirstZeroByte) {
  std::string output;
  // The length 8 is given because the literal holds a zero byte, at which the string would
  // otherwise end.
  decipherText(encipherText(std::string("abcde\0xy", 8), kKey), output, kKey);
  // The eight bytes fill one group exactly, and the ninth is the zero byte added at the end. The
  // bytes after the inner zero are still in the output; plainValue is what cuts them off.
  ASSERT_EQ(output.size(), 9u);
  EXPECT_EQ(output.substr(0, 8), std::string("abcde\0xy", 8));
  EXPECT_EQ(plainValue(output), "abcde");
}

TEST(EncipherTextTest, DeciphersToItselfForEveryLengthUpToNinetySix) {
  std::string value;
  for (std::size_t length = 0; length <= 96; ++length) {
    SCOPED_TRACE(length);
    std::string hex = encipherText(value, kKey);
    EXPECT_EQ(hex.size(), (length + 7) / 8 * 16);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string output;
    decipherText(hex, output, kKey);
    EXPECT_EQ(plainValue(output), value);
    // Grows the value by one byte per round, so it has exactly the length under test. Letters
    // alternate with 0xE4, which covers bytes above 0x7F, and no zero byte goes in, since it would
    // cut the value short.
    value.push_back(static_cast<char>(length % 2 == 0 ? 'a' + length % 26 : '\xE4'));
  }
}

TEST(EncipherTextTest, OtherKeyGivesAnotherValue) {
  std::string output;
  // The two keys differ in their last letter alone.
  decipherText(encipherText("scott/tiger", kKey), output, "QWERTZV");
  EXPECT_NE(plainValue(output), "scott/tiger");
}

TEST(DecipherTextTest, SecretValueIsThePlainValue) {
  // The secret form reads the digits as decipherText does and ends at the
  // first zero byte as plainValue does.
  const std::string cases[] = {"",
                               "41A",
                               "1a00000000000000",
                               encipherText("scott/tiger", kKey),
                               encipherText(std::string("abcde\0xy", 8), kKey),
                               encipherText("sixteen bytes!!!", kKey) + "7F"};
  for (const std::string& hex : cases) {
    SCOPED_TRACE(hex);
    std::string output;
    decipherText(hex, output, kKey);
    EXPECT_EQ(decipheredSecret(hex, kKey).view(), plainValue(output));
  }
}

}  // namespace
}  // namespace ravlon
