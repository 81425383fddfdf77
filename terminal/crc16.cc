#include "terminal/crc16.h"

namespace ravlon {

uint16_t crc16Buffer(const void* data, std::size_t length, uint16_t start) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint16_t crc = start;
  for (std::size_t i = 0; i < length; ++i) crc = crc16Update(bytes[i], crc);
  return crc;
}

}  // namespace ravlon
