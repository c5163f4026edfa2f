// LoadScreenImage on any packed screen: the drawing stays inside the mirror and the
// screen, and the cursor ends inside the window.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "console/console_scrollback.h"

namespace {

warden::TConsoleScrollback& Console() {
  static const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  static auto console = std::make_unique<warden::TConsoleScrollback>(true, sink);
  return *console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  warden::TConsoleScrollback& console = Console();
  // The region comes from the first bytes: any values, as a caller could pass them.
  const int x2 = data[0], x1 = data[1], y1 = data[2];
  console.UTF8Mode = (data[3] & 1) != 0;
  console.SetWindow(1, 1, 80, (data[3] & 2) != 0 ? 24 : 25, false);
  console.LoadScreenImage(data + 4, static_cast<int>(size - 4), x2, x1, y1);
  if (console.CursorX < 1 || console.CursorX > warden::ScreenCols) abort();
  if (console.CursorY < 1 || console.CursorY > console.WindowBottom) abort();
  if (console.WindowBottom != ((data[3] & 2) != 0 ? 24 : 25)) abort();
  return 0;
}
