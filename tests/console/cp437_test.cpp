#include "console/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace warden {
namespace {

// A decoder written apart from the encoder: the shortest well-formed form of one code point.
uint32_t DecodeOne(std::string_view bytes, bool& wellFormed) {
  wellFormed = false;
  if (bytes.empty()) return 0;
  const auto lead = static_cast<uint8_t>(bytes[0]);
  const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || bytes.size() != length) return 0;
  uint32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  const uint32_t least = length == 1 ? 0 : length == 2 ? 0x80 : 0x800;
  wellFormed = cp >= least;
  return cp;
}

TEST(Cp437GlyphUtf8, EveryByteIsItsGlyphInTheShortestForm) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    bool wellFormed = false;
    const uint32_t cp = DecodeOne(Cp437GlyphUtf8(static_cast<uint8_t>(b)), wellFormed);
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(cp, Cp437Glyph(static_cast<uint8_t>(b)));
  }
  // A few glyphs by hand: a blank for 0, the smiling face, a letter, the house, a block.
  EXPECT_EQ(Cp437GlyphUtf8(0), " ");
  EXPECT_EQ(Cp437GlyphUtf8(1), "\xE2\x98\xBA");
  EXPECT_EQ(Cp437GlyphUtf8('A'), "A");
  EXPECT_EQ(Cp437GlyphUtf8(127), "\xE2\x8C\x82");
  EXPECT_EQ(Cp437GlyphUtf8(0xDB), "\xE2\x96\x88");
  EXPECT_EQ(Cp437GlyphUtf8(0x82), "\xC3\xA9");
}

}  // namespace
}  // namespace warden
