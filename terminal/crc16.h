// The CRC-16 that frames every UPDSYSDB command: reflected polynomial 0xA001,
// computed bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlon {

// Returns `crc` updated with the eight bits of `byte`, lowest bit first.
// Inline, so that a loop that reads each byte for more than its CRC reads it
// once.
inline uint16_t crc16Update(uint8_t byte, uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    if (((byte ^ crc) & 1u) != 0) {
      crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001u);
    } else {
      crc = static_cast<uint16_t>(crc >> 1);
    }
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}

// Returns the CRC of `length` bytes at `data`, starting from `start`.
uint16_t crc16Buffer(const void* data, std::size_t length, uint16_t start);

}  // namespace ravlon
