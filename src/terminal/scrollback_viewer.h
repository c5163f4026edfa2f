#pragma once
// The scrollback viewer: pages through the lines that left the session's screen, with a
// three-line status area that can be hidden; Escape puts the screen back as it was.
#include <cstdint>

#include "console/console_scrollback.h"
#include "console/input.h"

namespace warden {

class TScrollbackViewer {
 public:
  TScrollbackViewer(TConsoleScrollback& console, TInput& keyboard);

  // Runs until Escape (or the end of input); "No scrollback data" when there is none.
  void Show();

  void DrawScrollbackStatus();
  void DrawScrollbackLines();
  // The position figure and bar on line 24, when the status area is shown.
  void DrawPosition();
  // Acts on one key; false for Escape.
  bool HandleKey(uint8_t key, uint8_t scan);

  int16_t Top = 0;
  int16_t Bottom = 0;
  uint8_t Page = 21;
  bool StatusShown = true;
  uint8_t BarCells = 0;

 private:
  int Count() const { return Console.ScrollCount; }
  void ShowAtEnd();

  TConsoleScrollback& Console;
  TInput& Keyboard;
};

inline void ShowScrollback(TConsoleScrollback& console, TInput& keyboard) {
  TScrollbackViewer(console, keyboard).Show();
}

}  // namespace warden
