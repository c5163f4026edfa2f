#pragma once
// Texts that come from the BBS's files (user names, actions) are written to the sysop's
// terminal byte for byte. A caller chooses his own name, so a name holding control bytes
// could move the cursor, retitle the window or worse. Such bytes are drawn as a visible
// middle dot instead, one for one, so the text keeps its length and its columns.
#include <cstdint>
#include <string>

#include "console/cp437.h"

namespace warden {

// Code page 437 middle dot.
inline constexpr char SafeTextPlaceholder = static_cast<char>(250);

// True for a byte that a terminal would act on instead of showing. An 8-bit terminal
// (not UTF-8) also takes the C1 introducers of sequences and strings (DCS, SOS, CSI, OSC,
// PM, APC); a UTF-8 one sees those bytes translated to ordinary letters.
inline bool IsTerminalControl(uint8_t b, bool utf8Terminal) {
  if (b < 32 || b == 127) return true;
  if (utf8Terminal) return false;
  return b == 0x90 || b == 0x98 || b == 0x9B || b == 0x9D || b == 0x9E || b == 0x9F;
}

// The text with every control byte replaced by the placeholder.
inline std::string SafeText(const std::string& text, bool utf8Terminal) {
  std::string shown = text;
  for (char& c : shown)
    if (IsTerminalControl(static_cast<uint8_t>(c), utf8Terminal)) c = SafeTextPlaceholder;
  return shown;
}

// The text as the window title may hold it. The terminal takes the title's bytes raw, up
// to the BEL that ends it, so every control byte becomes the placeholder, and on a UTF-8
// terminal each byte is sent as the UTF-8 form of its code page 437 character, the glyph
// the screen would show for it.
inline std::string TitleText(const std::string& text, bool utf8Terminal) {
  std::string title;
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    // Inside a string sequence an 8-bit terminal ends it at any C1 byte (ST among them);
    // a UTF-8 one gets those bytes as their code page 437 letters.
    if (b < 32 || b == 127 || (!utf8Terminal && b >= 0x80 && b <= 0x9F))
      b = static_cast<uint8_t>(SafeTextPlaceholder);
    if (!utf8Terminal || b < 0x80)
      title += static_cast<char>(b);
    else
      title += Cp437GlyphUtf8(b);
  }
  return title;
}

// The title with the monitor's id appended when one is set.
inline std::string DecorateTitle(const std::string& title, const std::string& monitorId) {
  if (monitorId.empty()) return title;
  return title + " (" + monitorId + ") ";
}

}  // namespace warden
