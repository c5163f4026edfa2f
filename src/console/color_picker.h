#pragma once
// A pop-up grid of every foreground on every background; the cursor keys move a frame
// over it and Enter takes the colour under it.
#include <cstdint>

#include "console/input.h"
#include "console/output.h"

namespace warden {

class TColorPicker {
 public:
  // Borrows the console and the keyboard the caller reads its own keys from.
  TColorPicker(TOutput& console, TInput& keyboard);
  TColorPicker(const TColorPicker&) = delete;
  TColorPicker& operator=(const TColorPicker&) = delete;

  // Runs the picker in a box at (30, 7)-(51, 18) and puts the screen back. Returns
  // background * 16 + foreground on Enter (blink dropped), `attr` unchanged on Escape or
  // when the keyboard has no more input.
  uint8_t Pick(uint8_t attr);

  // One picture of the grid with the frame on (foreground, background), inside a box
  // whose inside is drawn in `faceAttr`.
  void Draw(int foreground, int background, uint8_t faceAttr);

 private:
  TOutput& Console;
  TInput& Keyboard;
};

}  // namespace warden
