#include "zmodem/zmodem_crc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

// Folding. A 16-byte lane loaded little-endian holds 128 message bits with the first
// byte's lowest bit as the highest power of x (the reflected order of this CRC): its low
// half carries the powers 127..64, its high half 63..0. Moving a lane d bits further
// along the message multiplies it by x^d; modulo the polynomial that is its low half
// times (x^(d+64) mod P) plus its high half times (x^d mod P), each product at most 95
// bits, so it still fits a lane and can be added (xor) to the lane found there. The
// message's CRC depends only on its remainder modulo P, so the lanes fold into one whose
// CRC is that of the whole, which the table then finishes.
//
// A carry-less product of a half (bit i for the power 63-i) and a constant stored with
// bit j for the power 32-j has bit k for the power 95-k, which a lane reads as 127-k: the
// product comes out multiplied by x^32. So the constant for a shift by x^n is the
// reflected x^(n-32) mod P, one bit up.
constexpr uint64_t FoldConstant(int power) {
  uint64_t r = 1;  // x^0, normal bit order, polynomial 0x104C11DB7
  for (int i = 0; i < power; ++i) {
    r <<= 1;
    if ((r & 0x100000000ull) != 0) r ^= 0x104C11DB7ull;
  }
  uint64_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((r >> bit & 1) != 0) reflected |= 1ull << (31 - bit);
  }
  return reflected << 1;
}

// Four lanes at once move 512 bits; a single lane 128.
constexpr uint64_t Fold512Low = FoldConstant(512 + 64 - 32);
constexpr uint64_t Fold512High = FoldConstant(512 - 32);
constexpr uint64_t Fold128Low = FoldConstant(128 + 64 - 32);
constexpr uint64_t Fold128High = FoldConstant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i constants,
                                                           __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t* data,
                                                          std::size_t len) {
  if (len < 64) return Crc32BlockSliced(crc, data, len);
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  len -= 64;
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(Fold512High), static_cast<long long>(Fold512Low));
  while (len >= 64) {
    x0 = Fold(x0, k512, load(data));
    x1 = Fold(x1, k512, load(data + 16));
    x2 = Fold(x2, k512, load(data + 32));
    x3 = Fold(x3, k512, load(data + 48));
    data += 64;
    len -= 64;
  }
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(Fold128High), static_cast<long long>(Fold128Low));
  x1 = Fold(x0, k128, x1);
  x2 = Fold(x1, k128, x2);
  x3 = Fold(x2, k128, x3);
  while (len >= 16) {
    x3 = Fold(x3, k128, load(data));
    data += 16;
    len -= 16;
  }
  uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x3);
  return Crc32BlockSliced(Crc32BlockSliced(0, lane, sizeof lane), data, len);
}

const bool HasFolding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");

#else

const bool HasFolding = false;

#endif

}  // namespace

const std::array<uint16_t, 256> Crc16Table = Crc16Values;
const std::array<uint32_t, 256> Crc32Table = Crc32Values[0];

uint32_t Crc32BlockSliced(uint32_t crc, const uint8_t* data, std::size_t len) {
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

bool Crc32FoldingAvailable() {
  return HasFolding;
}

uint32_t Crc32BlockFolded(uint32_t crc, const uint8_t* data, std::size_t len) {
#if defined(__x86_64__)
  return FoldedCrc(crc, data, len);
#else
  return Crc32BlockSliced(crc, data, len);
#endif
}

uint32_t Crc32Block(uint32_t crc, const uint8_t* data, std::size_t len) {
  return HasFolding ? Crc32BlockFolded(crc, data, len) : Crc32BlockSliced(crc, data, len);
}

uint16_t Crc16Block(uint16_t crc, const uint8_t* data, std::size_t len) {
  while (len-- > 0) crc = Crc16Update(crc, *data++);
  return crc;
}

}  // namespace warden
