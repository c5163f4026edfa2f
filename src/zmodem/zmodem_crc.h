#pragma once
// The two check sums of the ZModem wire: CRC-16/XMODEM kept in the augmented table form
// (the CRC of a message is the register after the message and two zero bytes) and the
// reflected CRC-32 of polynomial 0xEDB88320.
#include <array>
#include <cstddef>
#include <cstdint>

namespace warden {

extern const std::array<uint16_t, 256> Crc16Table;
extern const std::array<uint32_t, 256> Crc32Table;

inline uint16_t Crc16Update(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>(Crc16Table[crc >> 8] ^ static_cast<uint16_t>(crc << 8) ^ b);
}
inline uint32_t Crc32Update(uint32_t crc, uint8_t b) {
  return Crc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}
// The register after feeding len bytes, by the fastest method this processor has.
uint32_t Crc32Block(uint32_t crc, const uint8_t* data, std::size_t len);
uint16_t Crc16Block(uint16_t crc, const uint8_t* data, std::size_t len);

// The two methods behind Crc32Block, for tests that hold them against each other:
// eight table look-ups per eight bytes, and folding by carry-less multiplication
// (x86-64 processors with PCLMULQDQ; Crc32FoldingAvailable says whether this one has it,
// and Crc32BlockFolded must not be called otherwise).
uint32_t Crc32BlockSliced(uint32_t crc, const uint8_t* data, std::size_t len);
bool Crc32FoldingAvailable();
uint32_t Crc32BlockFolded(uint32_t crc, const uint8_t* data, std::size_t len);

}  // namespace warden
