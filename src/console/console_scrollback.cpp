#include "console/console_scrollback.h"

#include <algorithm>
#include <cstring>

namespace warden {

TConsoleScrollback::TConsoleScrollback(bool outputEnabled, int outFd)
    : TOutput(outputEnabled, outFd) {
  ClearHistory();
  ScrollEnabled = false;
}

void TConsoleScrollback::ClearHistory() {
  ScrollCount = 0;
  First = 0;
  for (auto& line : Store) std::fill(std::begin(line), std::end(line), TCell{7, ' '});
}

void TConsoleScrollback::AddLine(int y) {
  if (y < 1 || y > MirrorRows) return;
  if (ScrollCount >= ScrollLines) {
    // The oldest line is lost.
    ++First;
    ScrollCount = ScrollLines - 1;
  }
  if (First + ScrollCount == 2 * ScrollLines) {
    std::memmove(Store[0], Store[First], sizeof(Store[0]) * ScrollCount);
    First = 0;
  }
  std::memcpy(Store[First + ScrollCount], MirrorLine(y), sizeof(Store[0]));
  ++ScrollCount;
}

bool TConsoleScrollback::IsBlankLine(int y) const {
  if (y < 1 || y > MirrorRows) return true;
  const TCell* line = MirrorLine(y);
  return std::all_of(line, line + ScreenCols,
                     [](const TCell& c) { return c.Ch == 0 || (c.Ch == ' ' && c.Attr == 7); });
}

void TConsoleScrollback::ClearScreen() {
  if (ScrollEnabled) {
    int last = WindowBottom;
    while (last > 0 && IsBlankLine(last)) --last;
    // Blank lines between written ones are kept, so the history reads as the screen did.
    for (int y = 1; y <= last; ++y) AddLine(y);
  }
  TOutput::ClearScreen();
}

void TConsoleScrollback::ScrollWindow() {
  // The line about to leave the window is the top one.
  if (ScrollEnabled) AddLine(WindowTop);
  TOutput::ScrollWindow();
}

}  // namespace warden
