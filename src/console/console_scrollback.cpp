#include "console/console_scrollback.h"

#include <algorithm>
#include <cstring>

namespace warden {

TConsoleScrollback::TConsoleScrollback(bool outputEnabled, int outFd)
    : TOutput(outputEnabled, outFd) {
  SetHistorySize(ScrollLines);
  ScrollEnabled = false;
}

void TConsoleScrollback::SetHistorySize(int lines) {
  Capacity = std::clamp(lines, MinScrollLines, MaxScrollLines);
  Store.assign(static_cast<size_t>(Capacity) * ScreenCols, TCell{7, ' '});
  ScrollCount = 0;
  First = 0;
}

void TConsoleScrollback::ClearHistory() {
  ScrollCount = 0;
  First = 0;
  std::fill(Store.begin(), Store.end(), TCell{7, ' '});
}

void TConsoleScrollback::AddLine(int y) {
  if (y < 1 || y > MirrorRows) return;
  if (ScrollCount >= Capacity) {
    // The oldest line is lost.
    First = (First + 1) % Capacity;
    ScrollCount = Capacity - 1;
  }
  ++ScrollCount;
  std::memcpy(ScrollLine(ScrollCount), MirrorLine(y), sizeof(TCell) * ScreenCols);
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
