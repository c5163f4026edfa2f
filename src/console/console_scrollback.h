#pragma once
// The console the program creates: keeps the last 1000 lines that left the screen.
#include <cstdint>

#include "console/output.h"

namespace warden {

inline constexpr int ScrollLines = 1000;

class TConsoleScrollback : public TOutput {
 public:
  explicit TConsoleScrollback(bool outputEnabled, int outFd = 1);
  ~TConsoleScrollback() override = default;

  void ClearHistory();
  void AddLine(int y);
  bool IsBlankLine(int y) const;
  void ClearScreen() override;
  void ScrollWindow() override;

  // Stored line n, 1 the oldest, ScrollCount the newest; 80 cells.
  const TCell* ScrollLine(int n) const { return Store[First + n - 1]; }
  TCell* ScrollLine(int n) { return Store[First + n - 1]; }

  uint16_t ScrollCount = 0;
  bool ScrollEnabled = false;

 private:
  // Twice the history's room: a full history moves its window forward one line per
  // added line, and the lines are copied back to the start only when the window
  // reaches the end, so a scrolling screen costs one line copy, not a thousand.
  TCell Store[2 * ScrollLines][ScreenCols];
  int First = 0;
};

}  // namespace warden
