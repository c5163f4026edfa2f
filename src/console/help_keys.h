#pragma once
// The keys of every screen, one table per screen. The help box (F1; ALT-Z in a terminal
// session, where F1 belongs to the remote; "?" where nothing is typed) shows them, and
// README.md's key tables say the same: a test reads the README and compares the two. A
// new key is one row in its screen's table here and the same row in the README; the
// manual page's KEYS section is written from these tables when the program is built.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/menu_box.h"
#include "console/output.h"

namespace warden {

struct THelpKey {
  const char* Keys;    // the README table's first column: "Up, Down"
  const char* Action;  // its second column
};

enum class HelpScreen {
  Main,
  CommandMenu,
  Snoop,
  Chat,
  Directory,
  Session,
  Scrollback,
  BookEditor,
  UploadBrowser,
  Transfer,
  CallersLog,
};

struct THelpTable {
  HelpScreen Screen;
  const char* Title;        // the box's title
  const char* ReadmeIntro;  // the README's line right above the screen's key table
  std::span<const THelpKey> Keys;
};

std::span<const THelpTable> HelpTables();
const THelpTable& HelpTableOf(HelpScreen screen);

// The box's text lines for a table: the keys in a column of KeyColumnWidth, the actions
// wrapped at word boundaries to the rest of `width`; a long key list wraps at its commas.
inline constexpr int KeyColumnWidth = 20;
// The width the box wraps its lines to.
inline constexpr int HelpTextWidth = 70;
std::vector<std::string> HelpLines(const THelpTable& table, int width);

// A help box drawn over the screen: Open shows it, Close puts back exactly what it
// covered (cells, cursor and attribute). For loops that must go on while it is up.
class THelpBox {
 public:
  explicit THelpBox(TOutput& console) : Console(console) {}
  ~THelpBox() { Close(); }
  THelpBox(const THelpBox&) = delete;
  THelpBox& operator=(const THelpBox&) = delete;

  // `top` 0 centres the box on the screen; otherwise its frame's first line.
  void Open(HelpScreen screen, int top = 0);
  void Close();
  bool IsOpen() const { return Box != nullptr; }

 private:
  TOutput& Console;
  std::unique_ptr<TMenuBox> Box;
  int CursorX = 1, CursorY = 1;
  uint8_t Attr = 7;
};

// The help box of a screen until any key (an extended key is taken whole); then the
// screen under it comes back.
void ShowHelp(TOutput& console, HelpScreen screen);

}  // namespace warden
