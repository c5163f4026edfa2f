#include "console/color_picker.h"

#include <string>

#include "console/menu_box.h"

namespace warden {

namespace {

constexpr int BoxX1 = 30, BoxY1 = 7, BoxX2 = 51, BoxY2 = 18;
constexpr uint8_t Square = 0xFE;

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

uint8_t SquareAttr(int foreground, int background) {
  return static_cast<uint8_t>(background * 16 + foreground);
}

}  // namespace

TColorPicker::TColorPicker(TOutput& console, TInput& keyboard)
    : Console(console), Keyboard(keyboard) {}

void TColorPicker::Draw(int foreground, int background, uint8_t faceAttr) {
  const std::string blanks(20, ' ');
  for (int y = BoxY1 + 1; y <= BoxY2 - 1; ++y) Console.WriteXY(BoxX1 + 1, y, faceAttr, blanks);
  const std::string square(1, static_cast<char>(Square));
  for (int b = 0; b < 8; ++b) {
    for (int f = 0; f < 16; ++f) Console.WriteXY(33 + f, 9 + b, SquareAttr(f, b), square);
  }
  Console.WriteXY(37, 18, SquareAttr(foreground, background), " Sample ");

  // The frame is drawn in half blocks whose colours are set by pipe codes: white on
  // black outside, grey background inside, dark grey for the lower right shading.
  const std::string top = Bytes({0xDB}) + "|23" + Bytes({0xDF, 0xDF, 0xDF}) + "|08" + Bytes({0xDC});
  const std::string middle = Bytes({0xDB}) + "|23" + "   " + "|08" + Bytes({0xDB});
  const std::string bottom =
      "|23" + Bytes({0xDF}) + "|08" + Bytes({0xDC, 0xDC, 0xDC}) + "|08" + Bytes({0xDB});
  const int x = foreground + 31;
  Console.WriteXYPipe(x, background + 8, 15, 5, top);
  Console.WriteXYPipe(x, background + 9, 15, 5, middle);
  Console.WriteXYPipe(x, background + 10, 15, 5, bottom);
  Console.WriteXY(33 + foreground, 9 + background, SquareAttr(foreground, background), square);
}

uint8_t TColorPicker::Pick(uint8_t attr) {
  int foreground = attr & 15;
  int background = (attr >> 4) & 7;
  TMenuBox box(Console);
  box.Title = " Select color ";
  box.Open(BoxX1, BoxY1, BoxX2, BoxY2);

  uint8_t result = attr;
  for (;;) {
    Draw(foreground, background, box.FaceAttr);
    const uint8_t key = Keyboard.ReadKey();
    // The scan code of an extended key is queued with its 0.
    const uint8_t scan = key == 0 ? Keyboard.PopKey() : 0;
    if (key == 0 && scan == 0 && !Keyboard.InputOpen) break;
    if (key == 27) break;
    if (key == 13) {
      result = SquareAttr(foreground, background);
      break;
    }
    if (key != 0) continue;
    if (scan == Key::Up && background > 0) --background;
    if (scan == Key::Down && background < 7) ++background;
    if (scan == Key::Left && foreground > 0) --foreground;
    if (scan == Key::Right && foreground < 15) ++foreground;
  }
  box.Close();
  return result;
}

}  // namespace warden
