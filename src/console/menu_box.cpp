#include "console/menu_box.h"

#include <algorithm>

namespace warden {

namespace {

// Code page 437 frame sets: top-left, top, top-right, left, right, bottom-left, bottom,
// bottom-right.
constexpr uint8_t FrameSets[8][8] = {
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD},
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},
    {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB},
    {0xDB, 0xDF, 0xDC, 0xDB, 0xDB, 0xDF, 0xDC, 0xDB},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0x2E, 0x2D, 0x2E, 0x7C, 0x7C, 0x60, 0x2D, 0x27},
};

std::string Repeat(uint8_t c, int count) {
  return std::string(static_cast<size_t>(std::max(count, 0)), static_cast<char>(c));
}

std::string One(uint8_t c) {
  return std::string(1, static_cast<char>(c));
}

}  // namespace

TMenuBox::TMenuBox(TOutput& console) : Console(console) {
  Console.BufFlush();
}

uint8_t TMenuBox::FrameChar(int index) const {
  const int style = (FrameStyle >= 1 && FrameStyle <= 8) ? FrameStyle : 1;
  const int slot = std::clamp(index, 1, 8);
  return FrameSets[style - 1][slot - 1];
}

void TMenuBox::Open(int x1, int y1, int x2, int y2) {
  const int w = std::max(x2 - x1 - 1, 0);
  const int rows = Console.ScreenRows;

  if (!Saved) {
    // The shadow reaches two columns right and one line below; the saved region is kept
    // on the screen so that Close never copies cells from beyond it.
    const int sx2 = DropShadow ? x2 + 2 : x2;
    const int sy2 = DropShadow ? y2 + 1 : y2;
    Console.GetScreenImage(std::clamp(x1, 1, ScreenCols), std::clamp(y1, 1, rows),
                           std::clamp(sx2, 1, ScreenCols), std::clamp(sy2, 1, rows), SaveImage);
    Saved = true;
  }
  if (!Bevel) {
    ShadeAttr = FaceAttr;
    LowerLeftAttr = FaceAttr;
    UpperRightAttr = FaceAttr;
  }

  Console.WriteXY(x1, y1, FaceAttr, One(FrameChar(1)) + Repeat(FrameChar(2), w));
  Console.WriteXY(x2, y1, UpperRightAttr, One(FrameChar(3)));
  const std::string inside = One(FrameChar(4)) + Repeat(' ', w);
  for (int y = y1 + 1; y <= y2 - 1; ++y) {
    Console.WriteXY(x1, y, FaceAttr, inside);
    Console.WriteXY(x2, y, ShadeAttr, One(FrameChar(5)));
  }
  Console.WriteXY(x1, y2, LowerLeftAttr, One(FrameChar(6)));
  Console.WriteXY(x1 + 1, y2, ShadeAttr, Repeat(FrameChar(7), w) + One(FrameChar(8)));

  if (!Title.empty()) {
    const int len = static_cast<int>(Title.size());
    int tx = x1 + 1 + (w - len) / 2;
    if (TitleAlign == 1) tx = x1 + 1;
    if (TitleAlign == 2) tx = x2 - len;
    Console.WriteXY(tx, y1, TitleAttr, Title);
  }

  if (DropShadow) {
    // Cells below the screen are not there to darken; WriteXY would clamp them onto the
    // last line instead.
    auto shade = [&](int from, int to, int y) {
      if (y < 1 || y > rows) return;
      from = std::max(from, 1);
      to = std::min(to, ScreenCols);
      std::string cells;
      for (int x = from; x <= to; ++x) {
        const uint8_t c = Console.ReadCharXY(x, y);
        // A never-written cell shows as a blank; sending its 0 byte would not advance
        // the terminal's cursor.
        cells.push_back(static_cast<char>(c == 0 ? ' ' : c));
      }
      if (!cells.empty()) Console.WriteXY(from, y, DropShadowAttr, cells);
    };
    for (int y = y1 + 1; y <= y2; ++y) shade(x2 + 1, x2 + 2, y);
    shade(x1 + 2, x2 + 2, y2 + 1);
  }
}

void TMenuBox::Close() {
  if (Saved) Console.PutScreenImage(SaveImage);
}

}  // namespace warden
