/*
 * Shows the captured screen history in a full-screen pager with search and saving to a text file.
 * Show borrows the screen and loops over keys; HandleKey passes each one to ScrollbackStep, which
 * works out the new view without drawing, then carries out the action it returns. Top and Bottom
 * are zero-based and inclusive, so a page holds Page + 1 lines, while ScrollLine counts from 1.
 * Needle, MatchLine and MatchColumn describe the last search hit and must change together, since
 * drawing highlights from them.
 */
#include "terminal/scrollback_viewer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <string>

#include "console/cp437.h"
#include "console/dialogs.h"
#include "console/help_keys.h"
#include "console/menu_input.h"
#include "support/new_file.h"
#include "support/text_utils.h"

namespace warden {

namespace {

struct BarCell {
  uint8_t Ch;
  uint8_t Attr;
};

// Entry k - 1 paints cell k of the bar; DrawPosition caps its count at 10 to stay inside this
// table.
constexpr BarCell PositionBar[10] = {{176, 0x01}, {177, 0x01}, {178, 0x01}, {219, 0x01},
                                     {176, 0x19}, {177, 0x19}, {178, 0x19}, {219, 0x09},
                                     {177, 0x1B}, {178, 0x1B}};
constexpr int BarColumn = 58;

std::string Chars(uint8_t c, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(c));
}

// Folds A to Z only, without the locale; bytes above 127 are compared as they are.
uint8_t LowerAscii(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// A cell never written (a cursor move passed over it) shows as a blank, and is one.
uint8_t Shown(uint8_t c) {
  return c == 0 ? ' ' : c;
}

}  // namespace

// Answers the zero-based column of the first hit, or -1 for no hit, an empty text or one wider
// than the screen. The text must already be in lower case, because only the cells are folded here.
// A hit always lies wholly within one line.
int FindInLine(const TCell* cells, const std::string& lowerText) {
  const int n = static_cast<int>(lowerText.size());
  if (n == 0 || n > ScreenCols) return -1;
  const auto first = static_cast<uint8_t>(lowerText[0]);
  for (int x = 0; x + n <= ScreenCols; ++x) {
    if (LowerAscii(Shown(cells[x].Ch)) != first) continue;
    int k = 1;
    while (k < n && LowerAscii(Shown(cells[x + k].Ch)) == static_cast<uint8_t>(lowerText[k])) ++k;
    if (k == n) return x;
  }
  return -1;
}

// Trailing blanks and unwritten cells are dropped, so an empty screen line gives an empty text.
std::string SavedLineText(const TCell* cells, bool utf8) {
  int end = ScreenCols;
  while (end > 0 && (cells[end - 1].Ch == ' ' || cells[end - 1].Ch == 0)) --end;
  std::string text;
  for (int x = 0; x < end; ++x) {
    const uint8_t c = cells[x].Ch;
    if (utf8) {
      text += Cp437GlyphUtf8(c);
    } else {
      // A raw line end would split the saved line in two and a raw escape could start a terminal
      // sequence, so these bytes become blanks.
      text += c == 0 || c == '\n' || c == '\r' || c == 27 ? ' ' : static_cast<char>(c);
    }
  }
  return text;
}

TScrollbackViewer::TScrollbackViewer(TConsoleScrollback& console, TInput& keyboard,
                                     std::string saveDir)
    : Console(console), Keyboard(keyboard), SaveDir(std::move(saveDir)) {}

// Width of the largest index, at least 4: 10000 lines end at index 9999 and need 4 figures, 10001
// lines need 5.
int TScrollbackViewer::Digits() const {
  return std::max(4, static_cast<int>(IntToText(std::max(Count() - 1, 0)).size()));
}

void TScrollbackViewer::DrawScrollbackStatus() {
  // A history of more than 10000 lines needs wider figures: the bracket and the bar move
  // left by what they gain.
  const int wider = Digits() - 4;
  Console.WriteXY(1, 23, 0x0F, Chars(220, 80));
  // Both figures widen together, so the filler gives up two blanks for each extra digit: with 5
  // digits it is 18 instead of 20, and the line stays 80 wide.
  Console.WriteXYPipe(1, 24, 0x70, 80,
                      " Scrollback         |01ESC|00/|01Quit        |01Space|00/|01Status" +
                          std::string(static_cast<size_t>(20 - 2 * wider), ' ') + "|00(" +
                          std::string(static_cast<size_t>(Digits()), ' ') + "/|01" +
                          PadRight(IntToText(Count() - 1), Digits()) + "|00) ");
  Console.WriteXY(1, 25, 0x08, Chars(223, 80));
  // The line just drawn has no bar on it; zero makes the next DrawPosition paint it, as that never
  // computes less than 1.
  BarCells = 0;
  StatusShown = true;
}

void TScrollbackViewer::DrawScrollbackLines() {
  int y = 1;
  for (int32_t i = Top; i <= Bottom && i < Count(); ++i, ++y) {
    Console.PutScreenLine(y, Console.ScrollLine(i + 1));
    if (i != MatchLine) continue;
    const TCell* cells = Console.ScrollLine(i + 1);
    std::string found;
    // The needle is in lower case, so the highlighted text is taken from the cells to keep the
    // letters as they were shown.
    for (size_t k = 0; k < Needle.size(); ++k)
      found += static_cast<char>(Shown(cells[MatchColumn + static_cast<int>(k)].Ch));
    Console.WriteXY(1 + MatchColumn, y, MatchAttr, found);
  }
  Console.BufFlush();
}

void TScrollbackViewer::DrawPosition() {
  if (!StatusShown) return;
  const int wider = Digits() - 4;
  const int barColumn = BarColumn - 2 * wider;
  Console.WriteXY(70 - 2 * wider, 24, 0x71, PadLeft(IntToText(Bottom), Digits()));
  // Count is not zero here, as Show leaves early on an empty history. Bottom 49 of 100 lines gives
  // 4.9, thus 5 cells.
  const double tenths = static_cast<double>(Bottom) / Count() * 100.0 / 10.0;
  int n = static_cast<int>(std::nearbyint(tenths));
  if (n == 0) n = 1;
  n = std::min(n, 10);
  if (n == BarCells) return;
  Console.WriteXY(barColumn, 24, 0x08, Chars(176, 10));
  for (int k = 1; k <= n; ++k) {
    const BarCell& cell = PositionBar[k - 1];
    Console.WriteXY(barColumn + k - 1, 24, cell.Attr, Chars(cell.Ch, 1));
  }
  BarCells = static_cast<uint8_t>(n);
}

// With 100 lines and Page 21 this shows 78 to 99, which is 22 lines; a history shorter than a page
// starts at 0.
void TScrollbackViewer::ShowAtEnd() {
  Bottom = Count() - 1;
  Top = std::max(Count() - Page - 1, 0);
}

// A line already in view moves nothing. Otherwise it lands near the middle: index 50 with Page 21
// gives 40 to 61, pulled back to the last page if that runs past the end.
void TScrollbackViewer::ShowLine(int32_t index) {
  if (index >= Top && index <= Bottom) return;
  Top = std::max(index - Page / 2, 0);
  Bottom = Top + Page;
  if (Bottom > Count() - 1) ShowAtEnd();
}

bool TScrollbackViewer::SearchOlder(int32_t from) {
  return Search(std::min(from, Count() - 1), -1);
}

bool TScrollbackViewer::SearchNewer(int32_t from) {
  return Search(std::max(from, 0), 1);
}

// Walks one line at a time and does not wrap. A start just outside the history, such as one past a
// hit on the last line, finds nothing at once. A failed search leaves the match and the view as
// they were.
bool TScrollbackViewer::Search(int32_t from, int32_t step) {
  for (int32_t i = from; i >= 0 && i < Count(); i += step) {
    const int column = FindInLine(Console.ScrollLine(i + 1), Needle);
    if (column < 0) continue;
    MatchLine = i;
    MatchColumn = column;
    ShowLine(i);
    return true;
  }
  return false;
}

void TScrollbackViewer::NotFound() {
  ShowMsgBox(Console, MsgOk, "Not found: " + Needle);
}

void TScrollbackViewer::AskAndSearch() {
  const int line = StatusShown ? 24 : 25;
  const std::string prompt = " Search for: ";
  Console.WriteXY(1, line, 0x70, PadRight(prompt, 80));
  TMenuInput editor(Console);
  editor.ExitKeys = "\r\x1b";
  const int x = static_cast<int>(prompt.size()) + 1;
  const std::string typed = editor.EditText(x, line, 80 - x, MaxNeedle, InputMode::Text, "");
  // Put back what the prompt covered: the status line, or the history line under it.
  if (StatusShown) {
    DrawScrollbackStatus();
  } else {
    Console.WriteXY(1, line, 7, std::string(80, ' '));
  }
  std::string lower;
  for (char c : typed) lower += static_cast<char>(LowerAscii(static_cast<uint8_t>(c)));
  if (editor.ExitCode == Key::Enter && !lower.empty()) {
    Needle = lower;
    // Must be worked out before MatchLine is reset. A new search goes on above a hit still in
    // view, otherwise from the bottom of the page; Escape or an empty text keeps the former
    // search.
    const bool shown = MatchLine >= Top && MatchLine <= Bottom;
    const int32_t from = shown ? MatchLine - 1 : Bottom;
    MatchLine = -1;
    if (!SearchOlder(from)) {
      DrawScrollbackLines();
      NotFound();
      return;
    }
  }
  DrawScrollbackLines();
}

// Saves the whole history, not just the page, including the screen lines Show has lent to it.
// SavedPath changes only on success.
bool TScrollbackViewer::SaveHistory() {
  const std::string dir = SaveDir.empty() ? std::string("./") : SaveDir;
  TFile file;
  std::string path;
  if (!PrepareTransferDir(dir) ||
      !CreateNewFile(file, dir, "scrollback-" + FileStamp(std::time(nullptr)), ".txt", path)) {
    ShowMsgBox(Console, MsgOk, MessageWithPath("Unable to save the scrollback in ", dir));
    return false;
  }
  // Written in pieces: a history of 100000 lines would make one text of several megabytes.
  constexpr size_t Piece = 65536;
  std::string text;
  bool written = true;
  for (int n = 1; n <= Count() && written; ++n) {
    text += SavedLineText(Console.ScrollLine(n), Console.UTF8Mode);
    text += '\n';
    // The last line forces a write, so a remainder smaller than a piece is not left behind.
    if (text.size() >= Piece || n == Count()) {
      written = WriteAllBytes(file.Fd, text);
      text.clear();
    }
  }
  // Taken before Close and RemoveFile, which may overwrite errno; it is looked at only when a
  // write failed.
  const int error = errno;
  file.Close();
  if (!written) {
    // Half a history is no copy of it: the file made here goes again.
    (void)RemoveFile(path);
    ShowMsgBox(Console, MsgOk,
               error == ENOSPC || error == EDQUOT
                   ? std::string("Unable to save the scrollback: the disk is full")
                   : MessageWithPath("Unable to save the scrollback in ", dir));
    return false;
  }
  SavedPath = path;
  ShowMsgBox(Console, MsgOk, MessageWithPath("Scrollback saved in ", path));
  return true;
}

// Works on its own copy of the view and touches no screen. While Top is above 0 the page is full,
// Bottom being Top + Page, which lets the moves below shift both ends by the same amount.
TScrollStep ScrollbackStep(TScrollView view, int32_t count, uint8_t key, uint8_t scan,
                           bool searched) {
  const int32_t last = count - 1;
  auto atEnd = [&] {
    view.Bottom = last;
    view.Top = std::max(count - view.Page - 1, 0);
  };
  if (key == Key::Escape) return {view, ScrollAction::Leave};
  if (key == '/') return {view, ScrollAction::Search};
  if ((key == 'n' || key == 'N') && searched)
    return {view, key == 'n' ? ScrollAction::Older : ScrollAction::Newer};
  if (key == 'S' || key == 's') return {view, ScrollAction::Save};
  if (key == ' ') {
    if (view.StatusShown) {
      view.Page = 24;
      view.StatusShown = false;
      // The three status rows go to the history: 10 to 31 becomes 10 to 34. Near the end there are
      // no three lines more, so the page moves up instead.
      view.Bottom = view.Bottom + 3;
      if (view.Bottom > last) atEnd();
      return {view, ScrollAction::Lines};
    }
    view.Page = 21;
    view.StatusShown = true;
    // Three lines fewer fit, but a history shorter than the page keeps all its lines
    // (and the position never goes before the first line).
    view.Bottom = std::max(view.Bottom - 3, std::min(view.Top + view.Page, last));
    return {view, ScrollAction::StatusAndLines};
  }
  // Only a zero key carries a scan code; other characters, and n or N before a first search, do
  // nothing.
  if (key != 0) return {view, ScrollAction::None};
  bool redraw = false;
  switch (scan) {
    case Key::Home:
      if (view.Top > 0) {
        view.Top = 0;
        view.Bottom = view.Page;
        redraw = true;
      }
      break;
    case Key::Up:
      if (view.Top > 0) {
        --view.Top;
        --view.Bottom;
        redraw = true;
      }
      break;
    case Key::PgUp:
      if (view.Top > 0) {
        // Moves by Page, one less than the lines shown, so the old top line stays as the new
        // bottom one: 78 to 99 becomes 57 to 78.
        if (view.Top - view.Page > 0) {
          view.Top -= view.Page;
          view.Bottom -= view.Page;
        } else {
          view.Top = 0;
          view.Bottom = view.Page;
        }
        redraw = true;
      }
      break;
    case Key::End:
      if (view.Bottom != last) {
        view.Bottom = last;
        view.Top = std::max(last - view.Page, 0);
        redraw = true;
      }
      break;
    case Key::Down:
      if (view.Bottom < last) {
        ++view.Top;
        ++view.Bottom;
        redraw = true;
      }
      break;
    case Key::PgDn:
      // Moves by a full page without overlap: 0 to 21 becomes 22 to 43. When that would pass the
      // end, the last page is shown.
      if (view.Bottom + view.Page < last) {
        view.Top += view.Page + 1;
        view.Bottom += view.Page + 1;
      } else {
        atEnd();
      }
      redraw = true;
      break;
    default:
      break;
  }
  return {view, redraw ? ScrollAction::Lines : ScrollAction::None};
}

bool TScrollbackViewer::HandleKey(uint8_t key, uint8_t scan) {
  const TScrollStep step =
      ScrollbackStep({Top, Bottom, Page, StatusShown}, Count(), key, scan, !Needle.empty());
  // The view is stored before the action runs, because drawing and searching read these fields.
  Top = step.View.Top;
  Bottom = step.View.Bottom;
  Page = step.View.Page;
  StatusShown = step.View.StatusShown;
  switch (step.Action) {
    case ScrollAction::Leave:
      return false;
    case ScrollAction::Search:
      AskAndSearch();
      break;
    case ScrollAction::Older:
    case ScrollAction::Newer: {
      // Once the hit has been paged out of view, the search starts from the page's edge instead:
      // the bottom for older lines, the top for newer ones.
      const bool shown = MatchLine >= Top && MatchLine <= Bottom;
      const bool found = step.Action == ScrollAction::Older
                             ? SearchOlder(shown ? MatchLine - 1 : Bottom)
                             : SearchNewer(shown ? MatchLine + 1 : Top);
      DrawScrollbackLines();
      if (!found) NotFound();
      break;
    }
    case ScrollAction::Save:
      (void)SaveHistory();
      break;
    case ScrollAction::StatusAndLines:
      DrawScrollbackStatus();
      DrawScrollbackLines();
      break;
    case ScrollAction::Lines:
      DrawScrollbackLines();
      break;
    case ScrollAction::None:
      break;
  }
  return true;
}

void TScrollbackViewer::Show() {
  if (Count() == 0) {
    ShowMsgBox(Console, MsgOk, "No scrollback data");
    return;
  }
  ScreenImage saved;
  Console.GetScreenImage(1, 1, 80, 25, saved);
  // With capture on, the clear puts the screen's lines at the end of the history, so the
  // sysop pages on from what the session shows. They are still on the screen afterwards
  // and join the history for good when they scroll off or are cleared; kept now, every
  // opening of the viewer would leave one more copy of them behind.
  int lent = 0;
  if (Console.ScrollEnabled) {
    // Counted before the clear, while the rows still hold their text; blank rows at the bottom are
    // left out. With 24 rows of which the last 4 are blank, 20 are lent.
    lent = Console.WindowBottom;
    while (lent > 0 && Console.IsBlankLine(lent)) --lent;
  }
  Console.ClearScreen();
  // The session may keep line 25 for its status bar; the viewer needs all 25 lines.
  const uint8_t keptTop = Console.WindowTop, keptBottom = Console.WindowBottom;
  Console.SetWindow(1, 1, 80, 25, false);
  Page = 21;
  // Needs Page set and the clear done, since it counts back from the end of the history.
  ShowAtEnd();
  DrawScrollbackStatus();
  DrawScrollbackLines();
  for (;;) {
    DrawPosition();
    Console.BufFlush();
    const uint8_t key = Keyboard.ReadKey();
    // A zero key announces an extended key, whose scan code is fetched separately.
    const uint8_t scan = key == 0 ? Keyboard.PopKey() : 0;
    // Input that has ended can bring no Escape: leave as if it had.
    const bool ended = key == 0 && scan == 0 && !Keyboard.InputOpen;
    if ((key == 0 && scan == Key::F1) || key == '?') {
      ShowHelp(Console, HelpScreen::Scrollback);
      continue;
    }
    if (ended || !HandleKey(key, scan)) break;
  }
  // Takes the lent lines off the end again, never more than the history holds, so the count cannot
  // go below zero.
  Console.ScrollCount -= std::min<int32_t>(lent, Console.ScrollCount);
  Console.PutScreenImage(saved);
  Console.SetWindow(1, keptTop, 80, keptBottom, false);
  Console.CursorXY(saved.CursorX, saved.CursorY);
}

}  // namespace warden
