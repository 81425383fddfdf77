/*
 * Shifts each byte into a 16-bit register and carries the register on to the next byte, so an
 * empty buffer returns its start value.
 */
#include "terminal/crc16.h"

namespace ravlon {

uint16_t crc16Update(uint8_t byte, uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    // Only the two lowest bits are compared; the shift below brings up the next.
    if (((byte ^ crc) & 1u) != 0) {
      crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001u);
    } else {
      crc = static_cast<uint16_t>(crc >> 1);
    }
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}

uint16_t crc16Buffer(const void* data, std::size_t length, uint16_t start) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint16_t crc = start;
  for (std::size_t i = 0; i < length; ++i) crc = crc16Update(bytes[i], crc);
  return crc;
}

}  // namespace ravlon
