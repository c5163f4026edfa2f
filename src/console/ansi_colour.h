#pragma once
// PC colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey)
// and ANSI colour numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white) name the same eight colours in another order: blue and red, cyan and brown
// change places. The swap is its own inverse, so one table maps either way.
#include <cstdint>

namespace warden {

inline constexpr uint8_t PcAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace warden
