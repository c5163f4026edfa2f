#pragma once
#include <cstdint>
#include <string_view>

namespace warden {

// The Unicode code point of a code page 437 byte. Control bytes (0-31, 127) and ASCII
// map to themselves, so escape sequences pass through a translating output unchanged.
uint16_t Cp437ToUnicode(uint8_t b);
// The character a PC screen shows in a cell holding byte `b`: the control codes' glyphs
// too (1-31 from a smiling face to a down triangle, 127 a house), and a blank for 0.
uint16_t Cp437Glyph(uint8_t b);
// The same character as UTF-8, one to three bytes.
std::string_view Cp437GlyphUtf8(uint8_t b);
// Those bytes for every byte, each entry padded to three, for an output that copies three
// bytes at a time and counts only Length.
struct TGlyphUtf8 {
  uint8_t Length;
  char Bytes[3];
};
const TGlyphUtf8* Cp437GlyphUtf8Table();
// The code page 437 byte (128-254) that shows the character `codePoint`, or -1 when the
// upper half has none. Byte 255 (a no-break space) is never given: it ends a chat and
// editing, so typing the character must not send it.
int Cp437FromUnicode(uint32_t codePoint);

}  // namespace warden
