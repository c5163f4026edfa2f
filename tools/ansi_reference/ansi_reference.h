#pragma once
// A plain interpreter of ANSI art as a PC terminal with ANSI.SYS draws it, kept apart from
// Warden's own emulator so the two can be held against each other: every byte that is not
// CR, LF, BS, TAB, BEL, NUL or the start of an escape sequence takes a cell and shows its
// code page 437 glyph, a line wraps as soon as its 80th column is written, the screen
// scrolls in the default colours, and SUB (the end of a DOS text file) ends the picture.
#include <cstdint>
#include <string>
#include <vector>

namespace ansiref {

struct Cell {
  char32_t Glyph = U' ';
  uint8_t Attr = 7;  // PC colours: foreground bits 0-3, background 4-6, blink bit 7
};

class Screen {
 public:
  Screen(int columns, int rows);
  void Feed(const std::string& bytes);
  const Cell& At(int x, int y) const { return Cells[static_cast<size_t>(y * Columns + x)]; }
  int CursorX() const { return X; }
  int CursorY() const { return Y; }
  int Rows() const { return Height; }
  int Cols() const { return Columns; }
  // Line y (0-based) as UTF-8, trailing blanks removed.
  std::string Text(int y) const;

 private:
  void Put(uint8_t b);
  void NewLine();
  void Sequence(char final);
  void Erase(int from, int to);

  int Columns, Height;
  std::vector<Cell> Cells;
  int X = 0, Y = 0, SavedX = 0, SavedY = 0;
  uint8_t Attr = 7;
  enum { Text_, Esc, Csi, Done } Mode = Text_;
  std::string Params;
};

// The character code page 437 shows for byte b (the control codes' glyphs included).
char32_t Cp437(uint8_t b);
// A code point as UTF-8.
std::string Utf8(char32_t c);

}  // namespace ansiref
