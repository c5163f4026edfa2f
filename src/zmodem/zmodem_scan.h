#pragma once
// The run scans of the data paths: how many leading bytes of a block the escaper sends as
// they are, and how many leading wire bytes the subpacket reader takes as they are. Each
// copies the run to out as it scans, 16 bytes at a time where the processor allows
// (SSE2, every x86-64 has it); the one-byte forms beside them are the reference.
//
// out must have room for len bytes: the wide forms may store up to 15 bytes past the run
// (never past len), which the caller overwrites next.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace warden {

// Bytes the escaper has to look at: those it always escapes (0x10, 0x11, 0x13, 0x18 and
// their high-bit forms except 0x98, and 0xFF), the carriage returns it escapes after
// "@", and with escaped controls every byte whose bits 0x60 are both clear.
constexpr bool EscaperLooksAt(uint8_t b, bool controls) {
  if (controls) return (b & 0x60) == 0 || b == 0xFF;
  const uint8_t low = b & 0x7F;
  return low == 0x10 || low == 0x11 || low == 0x13 || low == 0x0D || b == 0x18 || b == 0xFF;
}

// Bytes the subpacket reader cannot take as data: the escape (also CAN) and the four
// flow-control characters it drops.
constexpr bool ReaderLooksAt(uint8_t b) {
  const uint8_t low = b & 0x7F;
  return b == 0x18 || low == 0x11 || low == 0x13;
}

inline std::size_t CopyEscapeFreeRunBytes(const uint8_t* in, std::size_t len, uint8_t* out,
                                          bool controls) {
  std::size_t i = 0;
  while (i < len && !EscaperLooksAt(in[i], controls)) {
    out[i] = in[i];
    ++i;
  }
  return i;
}

inline std::size_t CopyPlainDataRunBytes(const uint8_t* in, std::size_t len, uint8_t* out) {
  std::size_t i = 0;
  while (i < len && !ReaderLooksAt(in[i])) {
    out[i] = in[i];
    ++i;
  }
  return i;
}

#if defined(__SSE2__)

namespace scan {

inline __m128i Splat(uint8_t b) {
  return _mm_set1_epi8(static_cast<char>(b));
}

inline unsigned EscaperMask(__m128i v, bool controls) {
  const __m128i ff = _mm_cmpeq_epi8(v, Splat(0xFF));
  if (controls) {
    const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(v, Splat(0x60)), _mm_setzero_si128());
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(none, ff)));
  }
  const __m128i low = _mm_and_si128(v, Splat(0x7F));
  __m128i m = _mm_or_si128(ff, _mm_cmpeq_epi8(v, Splat(0x18)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(low, Splat(0x10)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(low, Splat(0x11)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(low, Splat(0x13)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(low, Splat(0x0D)));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

inline unsigned ReaderMask(__m128i v) {
  const __m128i low = _mm_and_si128(v, Splat(0x7F));
  __m128i m = _mm_cmpeq_epi8(v, Splat(0x18));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(low, Splat(0x11)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(low, Splat(0x13)));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

}  // namespace scan

inline std::size_t CopyEscapeFreeRun(const uint8_t* in, std::size_t len, uint8_t* out,
                                     bool controls) {
  std::size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const unsigned m = scan::EscaperMask(v, controls);
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
  }
  return i + CopyEscapeFreeRunBytes(in + i, len - i, out + i, controls);
}

inline std::size_t CopyPlainDataRun(const uint8_t* in, std::size_t len, uint8_t* out) {
  std::size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const unsigned m = scan::ReaderMask(v);
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
  }
  return i + CopyPlainDataRunBytes(in + i, len - i, out + i);
}

#else

inline std::size_t CopyEscapeFreeRun(const uint8_t* in, std::size_t len, uint8_t* out,
                                     bool controls) {
  return CopyEscapeFreeRunBytes(in, len, out, controls);
}

inline std::size_t CopyPlainDataRun(const uint8_t* in, std::size_t len, uint8_t* out) {
  return CopyPlainDataRunBytes(in, len, out);
}

#endif

}  // namespace warden
