// The CRC-16 that frames every UPDSYSDB command: reflected polynomial 0xA001,
// computed bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlon {

// Returns `crc` updated with the eight bits of `byte`, lowest bit first.
uint16_t crc16Update(uint8_t byte, uint16_t crc);

// Returns the CRC of `length` bytes at `data`, starting from `start`.
uint16_t crc16Buffer(const void* data, std::size_t length, uint16_t start);

}  // namespace ravlon
