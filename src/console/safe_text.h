#pragma once
// Texts that come from the BBS's files (user names, actions) are written to the sysop's
// terminal byte for byte. A caller chooses his own name, so a name holding control bytes
// could move the cursor, retitle the window or worse. Such bytes are drawn as a visible
// middle dot instead, one for one, so the text keeps its length and its columns.
#include <cstdint>
#include <string>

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

}  // namespace warden
