/*
 * Checks the CRC against fixed results, across a split buffer and for a single byte.
 */
#include "terminal/crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlon {
namespace {

struct CrcCase {
  std::string text;
  uint16_t crc;
};

TEST(Crc16, KnownTexts) {
  // The last case has bytes above 0x7F, which must count as unsigned.
  const CrcCase cases[] = {
      {"123456789", 0xBB3D},
      {"STRING StoNr1 4711", 0x360C},
      {"STRING StoNr2 4711", 0x050C},
      {"STRING StoNr1 0", 0x6294},
      {"", 0x0000},
      {std::string("\xE4\xD6\xFC", 3), crc16Update(0xFC, crc16Update(0xD6, crc16Update(0xE4, 0)))},
  };
  for (const CrcCase& c : cases) {
    EXPECT_EQ(crc16Buffer(c.text.data(), c.text.size(), 0), c.crc) << c.text;
  }
}

TEST(Crc16, StartValueChainsBuffers) {
  const std::string whole = "STRING StoNr1 4711";
  // The first 7 characters are "STRING " with its blank.
  const uint16_t head = crc16Buffer(whole.data(), 7, 0);
  EXPECT_EQ(crc16Buffer(whole.data() + 7, whole.size() - 7, head),
            crc16Buffer(whole.data(), whole.size(), 0));
}

TEST(Crc16, UpdateOfOneByte) {
  // 0x01 against 0: the low bits differ once, then the polynomial folds in.
  EXPECT_EQ(crc16Update(0x00, 0x0000), 0x0000);
  // The register runs through A001, F001, D801, CC01, C601, C301, C181 and C0C1; its low bit stays
  // set, so every step folds.
  EXPECT_EQ(crc16Update(0x01, 0x0000), 0xC0C1);
}

}  // namespace
}  // namespace ravlon
