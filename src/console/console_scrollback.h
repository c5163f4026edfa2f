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

  // Line 1 is the oldest stored line; lines 1..ScrollCount are valid.
  TCell ScrollBuf[ScrollLines][ScreenCols];
  uint16_t ScrollCount = 0;
  bool ScrollEnabled = false;
};

}  // namespace warden
