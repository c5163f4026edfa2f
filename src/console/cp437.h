#pragma once
#include <cstdint>

namespace warden {

// The Unicode code point of a code page 437 byte. Control bytes (0-31, 127) and ASCII
// map to themselves, so escape sequences pass through a translating output unchanged.
uint16_t Cp437ToUnicode(uint8_t b);

}  // namespace warden
