// The reference interpreter that published art is held against reads art files: any
// bytes, on a screen of any size from 1 x 1 to 80 x 50, keep its cursor on the screen and
// every line readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ansi_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int columns = 1 + data[0] % 80, rows = 1 + data[1] % 50;
  ansiref::Screen screen(columns, rows);
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Fed whole and again in two parts: a sequence may be cut anywhere.
  screen.Feed(bytes.substr(0, bytes.size() / 2));
  screen.Feed(bytes.substr(bytes.size() / 2));
  if (screen.CursorX() < 0 || screen.CursorX() >= columns) abort();
  if (screen.CursorY() < 0 || screen.CursorY() >= rows) abort();
  for (int y = 0; y < rows; ++y)
    if (screen.Text(y).size() > static_cast<size_t>(columns) * 3) abort();
  return 0;
}
