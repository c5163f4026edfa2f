// The ANSI emulator drawing on a console on any byte stream, cut into calls of both kinds
// and in both output modes. After every call the mirror's cursor is inside the window;
// after CAN (which ends any sequence), "\e[0m\e[H" and a printable byte, that byte is at
// column 1 of line 1 in attribute 7, whatever came before.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "console/console_scrollback.h"
#include "console/term_ansi.h"

namespace {

// Takes cursor reports and forgets them.
class TDropReplies : public warden::TSocketBase {
 public:
  int32_t WriteBuf(const uint8_t*, int32_t len) override { return len; }
};

warden::TConsoleScrollback& Console() {
  static const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  static auto console = std::make_unique<warden::TConsoleScrollback>(true, sink);
  return *console;
}

void CheckCursor(const warden::TConsoleScrollback& c) {
  if (c.CursorX < 1 || c.CursorX > warden::ScreenCols) abort();
  if (c.CursorY < c.WindowTop || c.CursorY > c.WindowBottom) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  warden::TConsoleScrollback& console = Console();
  // The first byte picks the setting: UTF-8 or not, scrollback, a status line below a
  // window of 24 lines, and how the rest is cut into calls.
  const uint8_t setup = data[0];
  ++data;
  --size;
  console.UTF8Mode = (setup & 1) != 0;
  console.ScrollEnabled = (setup & 2) != 0;
  console.SetWindow(1, 1, 80, (setup & 4) != 0 ? 24 : 25, true);
  console.SetTextAttr(7);
  TDropReplies replies;
  {
    warden::TTermAnsi term(console, (setup & 8) != 0 ? &replies : nullptr);
    const size_t piece = 1 + (setup >> 4) * 97;
    for (size_t at = 0; at < size; at += piece) {
      const size_t n = size - at < piece ? size - at : piece;
      if (((at / piece) & 3) == 3) {
        for (size_t i = 0; i < n; ++i) term.ProcessChar(data[at + i]);
        console.BufFlush();
      } else if (((at / piece) & 3) == 2) {
        term.ProcessChars(data + at, static_cast<int32_t>(n));
      } else {
        term.ProcessBuf(data + at, static_cast<int32_t>(n));
      }
      CheckCursor(console);
    }
    static const uint8_t reset[] = {0x18, 0x1b, '[', '0', 'm', 0x1b, '[', 'H', 'Z'};
    term.ProcessBuf(reset, sizeof reset);
    CheckCursor(console);
    const warden::TCell& cell = console.Cell(1, 1);
    if (cell.Ch != 'Z' || cell.Attr != 7) abort();
    if (term.CurrentState() != warden::TTermAnsi::State::Normal) abort();
  }
  CheckCursor(console);
  return 0;
}
