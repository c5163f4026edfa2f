#pragma once
// The scrollback viewer: pages through the lines that left the session's screen, with a
// three-line status area that can be hidden; Escape puts the screen back as it was.
#include <cstdint>
#include <string>

#include "console/console_scrollback.h"
#include "console/input.h"

namespace warden {

// The first column (0-based) of line `cells` (80 cells) holding `lowerText` (already in
// lower case), letter case ignored; -1 when it is not there.
int FindInLine(const TCell* cells, const std::string& lowerText);

// One history line as a saved text file holds it: the characters with the trailing blanks
// cut, as code page 437 bytes or as UTF-8; no line end. Bytes a file line cannot hold (NUL,
// CR, LF, ESC) become blanks in code page 437; in UTF-8 the control range is shown as the
// glyphs the screen drew.
std::string SavedLineText(const TCell* cells, bool utf8);

// Which lines of the history the viewer shows: Top to Bottom (0 the oldest), Page + 1 of
// them, fewer on a short history; 21 + 1 with the status area shown, 24 + 1 without.
struct TScrollView {
  int32_t Top = 0;
  int32_t Bottom = 0;
  uint8_t Page = 21;
  bool StatusShown = true;
};

// What a key asks of the viewer besides the view it leaves.
enum class ScrollAction {
  None,
  Lines,           // draw the lines again
  StatusAndLines,  // draw the status area, then the lines
  Search,          // "/": ask for a text and look for it
  Older,           // "n": look again, towards older lines
  Newer,           // "N": look again, towards newer lines
  Save,            // "S"
  Leave,           // Escape
};
struct TScrollStep {
  TScrollView View;
  ScrollAction Action = ScrollAction::None;
};

// The viewer's decision for one key (0 and `scan` for an extended key) on a history of
// `count` lines; "n" and "N" only look again once a text was searched for (`searched`).
TScrollStep ScrollbackStep(TScrollView view, int32_t count, uint8_t key, uint8_t scan,
                           bool searched);

class TScrollbackViewer {
 public:
  // "S" saves into `saveDir` (ends in "/"; empty: the working directory).
  TScrollbackViewer(TConsoleScrollback& console, TInput& keyboard, std::string saveDir = "");

  // Runs until Escape (or the end of input); "No scrollback data" when there is none.
  void Show();

  void DrawScrollbackStatus();
  void DrawScrollbackLines();
  // The position figure and bar on line 24, when the status area is shown.
  void DrawPosition();
  // Acts on one key (ScrollbackStep decides); false for Escape.
  bool HandleKey(uint8_t key, uint8_t scan);

  // The search: "/" asks for the text, "n" and "N" look again for the next older or newer
  // line. True when a line was found; the view then shows it, the match highlighted.
  bool SearchOlder(int32_t from);
  bool SearchNewer(int32_t from);
  // Both: line by line from `from` (a line of the history) towards older (step -1) or
  // newer (step 1) lines.
  bool Search(int32_t from, int32_t step);
  // "S": the whole history into a new text file; the message says where, or why not.
  bool SaveHistory();

  int32_t Top = 0;
  int32_t Bottom = 0;
  uint8_t Page = 21;
  bool StatusShown = true;
  uint8_t BarCells = 0;
  // The text searched for, in lower case, and the line and column last found (-1: none).
  std::string Needle;
  int32_t MatchLine = -1;
  int MatchColumn = 0;
  // Name of the file the last save made.
  std::string SavedPath;

  static constexpr uint8_t MatchAttr = 0x4F;
  static constexpr int MaxNeedle = 60;

 private:
  int Count() const { return Console.ScrollCount; }
  void ShowAtEnd();
  // Digits of the position figures: four, more for a longer history.
  int Digits() const;
  // Asks for the text on the bottom line and searches from the line above the match
  // shown, else from the last line shown.
  void AskAndSearch();
  // Brings line `index` into view, about the middle of the page when it was not shown.
  void ShowLine(int32_t index);
  void NotFound();

  TConsoleScrollback& Console;
  TInput& Keyboard;
  std::string SaveDir;
};

inline void ShowScrollback(TConsoleScrollback& console, TInput& keyboard,
                           const std::string& saveDir = "") {
  TScrollbackViewer(console, keyboard, saveDir).Show();
}

}  // namespace warden
