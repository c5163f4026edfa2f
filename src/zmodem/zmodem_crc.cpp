#include "zmodem/zmodem_crc.h"

#include <array>

namespace warden {
namespace {

constexpr std::array<uint16_t, 256> MakeCrc16() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[static_cast<std::size_t>(i)] = crc;
  }
  return table;
}

// Slice tables for the CRC-32: Slices[k][b] is the register change of byte b followed by
// k zero bytes, so eight bytes cost eight look-ups and no dependency chain between them.
using Crc32Slices = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Slices MakeCrc32() {
  Crc32Slices slices{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    slices[0][i] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      uint32_t prev = slices[k - 1][i];
      slices[k][i] = slices[0][prev & 0xFF] ^ (prev >> 8);
    }
  }
  return slices;
}

constexpr std::array<uint16_t, 256> Crc16Values = MakeCrc16();
constexpr Crc32Slices Crc32Values = MakeCrc32();

}  // namespace

const std::array<uint16_t, 256> Crc16Table = Crc16Values;
const std::array<uint32_t, 256> Crc32Table = Crc32Values[0];

uint32_t Crc32Block(uint32_t crc, const uint8_t* data, std::size_t len) {
  const auto& s = Crc32Values;
  while (len >= 8) {
    uint32_t low =
        crc ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
               static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    crc = s[7][low & 0xFF] ^ s[6][(low >> 8) & 0xFF] ^ s[5][(low >> 16) & 0xFF] ^ s[4][low >> 24] ^
          s[3][data[4]] ^ s[2][data[5]] ^ s[1][data[6]] ^ s[0][data[7]];
    data += 8;
    len -= 8;
  }
  while (len-- > 0) crc = Crc32Update(crc, *data++);
  return crc;
}

uint16_t Crc16Block(uint16_t crc, const uint8_t* data, std::size_t len) {
  while (len-- > 0) crc = Crc16Update(crc, *data++);
  return crc;
}

}  // namespace warden
