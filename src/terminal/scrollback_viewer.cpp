#include "terminal/scrollback_viewer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/dialogs.h"
#include "console/help_keys.h"
#include "support/text_utils.h"

namespace warden {

namespace {

struct BarCell {
  uint8_t Ch;
  uint8_t Attr;
};

constexpr BarCell PositionBar[10] = {{176, 0x01}, {177, 0x01}, {178, 0x01}, {219, 0x01},
                                     {176, 0x19}, {177, 0x19}, {178, 0x19}, {219, 0x09},
                                     {177, 0x1B}, {178, 0x1B}};
constexpr int BarColumn = 58;

std::string Chars(uint8_t c, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(c));
}

}  // namespace

TScrollbackViewer::TScrollbackViewer(TConsoleScrollback& console, TInput& keyboard)
    : Console(console), Keyboard(keyboard) {}

void TScrollbackViewer::DrawScrollbackStatus() {
  Console.WriteXY(1, 23, 0x0F, Chars(220, 80));
  Console.WriteXYPipe(1, 24, 0x70, 80,
                      " Scrollback         |01ESC|00/|01Quit        |01Space|00/|01Status      "
                      "              |00(    /|01" +
                          PadRight(IntToText(Count() - 1), 4) + "|00) ");
  Console.WriteXY(1, 25, 0x08, Chars(223, 80));
  BarCells = 0;
  StatusShown = true;
}

void TScrollbackViewer::DrawScrollbackLines() {
  int y = 1;
  for (int i = Top; i <= Bottom && i < Count(); ++i)
    Console.PutScreenLine(y++, Console.ScrollLine(i + 1));
  Console.BufFlush();
}

void TScrollbackViewer::DrawPosition() {
  if (!StatusShown) return;
  Console.WriteXY(70, 24, 0x71, PadLeft(IntToText(Bottom), 4));
  const double tenths = static_cast<double>(Bottom) / Count() * 100.0 / 10.0;
  int n = static_cast<int>(std::nearbyint(tenths));
  if (n == 0) n = 1;
  n = std::min(n, 10);
  if (n == BarCells) return;
  Console.WriteXY(BarColumn, 24, 0x08, Chars(176, 10));
  for (int k = 1; k <= n; ++k) {
    const BarCell& cell = PositionBar[k - 1];
    Console.WriteXY(BarColumn + k - 1, 24, cell.Attr, Chars(cell.Ch, 1));
  }
  BarCells = static_cast<uint8_t>(n);
}

void TScrollbackViewer::ShowAtEnd() {
  Bottom = static_cast<int16_t>(Count() - 1);
  Top = static_cast<int16_t>(std::max(Count() - Page - 1, 0));
}

bool TScrollbackViewer::HandleKey(uint8_t key, uint8_t scan) {
  const int last = Count() - 1;
  if (key == Key::Escape) return false;
  if (key == ' ') {
    if (StatusShown) {
      Page = 24;
      StatusShown = false;
      Bottom = static_cast<int16_t>(Bottom + 3);
      if (Bottom > last) ShowAtEnd();
      DrawScrollbackLines();
    } else {
      Page = 21;
      // Three lines fewer fit, but a history shorter than the page keeps all its lines
      // (and the position never goes before the first line).
      Bottom = static_cast<int16_t>(std::max(Bottom - 3, std::min(Top + Page, last)));
      DrawScrollbackStatus();
      DrawScrollbackLines();
    }
    return true;
  }
  if (key != 0) return true;
  bool redraw = false;
  switch (scan) {
    case Key::Home:
      if (Top > 0) {
        Top = 0;
        Bottom = Page;
        redraw = true;
      }
      break;
    case Key::Up:
      if (Top > 0) {
        --Top;
        --Bottom;
        redraw = true;
      }
      break;
    case Key::PgUp:
      if (Top > 0) {
        if (Top - Page > 0) {
          Top = static_cast<int16_t>(Top - Page);
          Bottom = static_cast<int16_t>(Bottom - Page);
        } else {
          Top = 0;
          Bottom = Page;
        }
        redraw = true;
      }
      break;
    case Key::End:
      if (Bottom != last) {
        Bottom = static_cast<int16_t>(last);
        Top = static_cast<int16_t>(std::max(last - Page, 0));
        redraw = true;
      }
      break;
    case Key::Down:
      if (Bottom < last) {
        ++Top;
        ++Bottom;
        redraw = true;
      }
      break;
    case Key::PgDn:
      if (Bottom + Page < last) {
        Top = static_cast<int16_t>(Top + Page + 1);
        Bottom = static_cast<int16_t>(Bottom + Page + 1);
      } else {
        ShowAtEnd();
      }
      redraw = true;
      break;
    default:
      break;
  }
  if (redraw) DrawScrollbackLines();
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
    lent = Console.WindowBottom;
    while (lent > 0 && Console.IsBlankLine(lent)) --lent;
  }
  Console.ClearScreen();
  // The session may keep line 25 for its status bar; the viewer needs all 25 lines.
  const uint8_t keptTop = Console.WindowTop, keptBottom = Console.WindowBottom;
  Console.SetWindow(1, 1, 80, 25, false);
  Page = 21;
  ShowAtEnd();
  DrawScrollbackStatus();
  DrawScrollbackLines();
  for (;;) {
    DrawPosition();
    Console.BufFlush();
    const uint8_t key = Keyboard.ReadKey();
    const uint8_t scan = key == 0 ? Keyboard.PopKey() : 0;
    // Input that has ended can bring no Escape: leave as if it had.
    const bool ended = key == 0 && scan == 0 && !Keyboard.InputOpen;
    if ((key == 0 && scan == Key::F1) || key == '?') {
      ShowHelp(Console, HelpScreen::Scrollback);
      continue;
    }
    if (ended || !HandleKey(key, scan)) break;
  }
  Console.ScrollCount =
      static_cast<uint16_t>(Console.ScrollCount - std::min<int>(lent, Console.ScrollCount));
  Console.PutScreenImage(saved);
  Console.SetWindow(1, keptTop, 80, keptBottom, false);
  Console.CursorXY(saved.CursorX, saved.CursorY);
}

}  // namespace warden
