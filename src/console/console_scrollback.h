#pragma once
// The console the program creates: keeps the last lines that left the screen, 1000 unless
// the settings ask for another history size.
#include <cstdint>
#include <vector>

#include "console/output.h"

namespace warden {

inline constexpr int ScrollLines = 1000;
// The history sizes a sysop may choose.
inline constexpr int MinScrollLines = 1000;
inline constexpr int MaxScrollLines = 100000;

class TConsoleScrollback : public TOutput {
 public:
  explicit TConsoleScrollback(bool outputEnabled, int outFd = 1);
  ~TConsoleScrollback() override = default;

  void ClearHistory();
  // Makes room for `lines` lines (clamped to MinScrollLines..MaxScrollLines); the history
  // is emptied.
  void SetHistorySize(int lines);
  int HistorySize() const { return Capacity; }
  void AddLine(int y);
  bool IsBlankLine(int y) const;
  void ClearScreen() override;
  void ScrollWindow() override;

  // Stored line n, 1 the oldest, ScrollCount the newest; 80 cells.
  const TCell* ScrollLine(int n) const { return &Store[Slot(n) * ScreenCols]; }
  TCell* ScrollLine(int n) { return &Store[Slot(n) * ScreenCols]; }

  int32_t ScrollCount = 0;
  bool ScrollEnabled = false;

 private:
  // A ring of Capacity lines: a full history moves its start forward one line per added
  // line, so a scrolling screen costs one line copy whatever the history's size.
  size_t Slot(int n) const {
    return (static_cast<size_t>(First) + static_cast<size_t>(n) - 1) %
           static_cast<size_t>(Capacity);
  }
  std::vector<TCell> Store;
  int Capacity = ScrollLines;
  int First = 0;
};

}  // namespace warden
