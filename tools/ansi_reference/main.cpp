// Prints what a PC terminal with ANSI.SYS shows for an ANSI art file, as UTF-8 text:
//   ansi_reference FILE [ROWS]
// (ROWS lines of 80 columns, 24 by default, as the lines above a status line).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ansi_reference.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ansi_reference FILE [ROWS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ansi_reference: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 24;
  ansiref::Screen screen(80, rows);
  screen.Feed(bytes);
  for (int y = 0; y < rows; ++y) std::printf("%s\n", screen.Text(y).c_str());
  return 0;
}
