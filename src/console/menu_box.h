#pragma once
// A framed box on the console, optionally titled and shadowed, that puts back what it
// covered when it closes.
#include <cstdint>
#include <string>

#include "console/cell.h"
#include "console/output.h"

namespace warden {

class TMenuBox {
 public:
  // Defaults below, then a flush of the console so the box starts from a settled screen.
  explicit TMenuBox(TOutput& console);
  // Frees the box without touching the screen.
  ~TMenuBox() = default;
  TMenuBox(const TMenuBox&) = delete;
  TMenuBox& operator=(const TMenuBox&) = delete;

  // Saves the covered screen (shadow included) the first time, then draws the box.
  void Open(int x1, int y1, int x2, int y2);
  // Puts back the screen saved by the first Open, when there is one.
  void Close();

  // Frame character `index` (1-8: top-left, top, top-right, left, right, bottom-left,
  // bottom, bottom-right) of `FrameStyle`; styles outside 1-8 draw as style 1.
  uint8_t FrameChar(int index) const;

  TOutput& Console;
  ScreenImage SaveImage{};
  uint8_t FrameStyle = 6;
  uint8_t FaceAttr = 127;
  bool Bevel = true;
  uint8_t ShadeAttr = 120;
  uint8_t LowerLeftAttr = 127;
  uint8_t UpperRightAttr = 120;
  bool DropShadow = true;
  uint8_t DropShadowAttr = 0;
  uint8_t TitleAttr = 31;
  uint8_t TitleAlign = 0;  // 0 centred, 1 left, 2 right
  std::string Title;
  bool Saved = false;
};

}  // namespace warden
