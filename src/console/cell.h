#pragma once
#include <cstdint>

namespace warden {

inline constexpr int ScreenCols = 80;
inline constexpr int MirrorRows = 50;

// One character cell: the attribute first, then the code page 437 character.
struct TCell {
  uint8_t Attr = 0;
  uint8_t Ch = 0;
  bool operator==(const TCell&) const = default;
};

using TScreenLine = TCell[ScreenCols];

// A saved screen: a full copy of the mirror plus cursor, attribute and region.
struct ScreenImage {
  TCell Cells[MirrorRows][ScreenCols] = {};
  uint8_t CursorX = 1, CursorY = 1;
  uint8_t Attr = 7;
  uint8_t X1 = 1, X2 = 80;
  uint8_t Y1 = 1, Y2 = 25;
};

}  // namespace warden
