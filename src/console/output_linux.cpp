#include "console/output_linux.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "console/ansi_colour.h"
#include "console/cp437.h"
#include "console/safe_text.h"
#include "support/termination.h"

namespace warden {
namespace {

std::string Csi(int a, int b, char final) {
  return "\x1b[" + std::to_string(a) + ";" + std::to_string(b) + final;
}

// Writes n (at least 0) in decimal at p; gives the end.
char* AppendDecimal(char* p, int n) {
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k > 0) *p++ = digits[--k];
  return p;
}

// The start of a colour sequence by what it must do first (bit 0 reset, bit 1 bold, bit 2
// blink), each piece with a ';' before it.
struct TAttrPrefix {
  char Bytes[8];
  uint8_t Length;
};
constexpr std::array<TAttrPrefix, 8> AttrPrefixes = {{
    {"", 0},
    {";0", 2},
    {";1", 2},
    {";0;1", 4},
    {";5", 2},
    {";0;5", 4},
    {";1;5", 4},
    {";0;1;5", 6},
}};

static_assert(sizeof(TCell) == 2, "a cell is its attribute byte and its character byte");

// The cells of a run of characters in one attribute; four at a time where a 64-bit word
// holds four cells in memory order.
void FillCells(TCell* cell, const uint8_t* text, int count, uint8_t attr) {
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t attrs = attr * 0x0001000100010001ULL;
    for (; i + 4 <= count; i += 4) {
      uint32_t four;
      std::memcpy(&four, text + i, 4);
      uint64_t t = four;
      t = (t | (t << 16)) & 0x0000FFFF0000FFFFULL;
      t = (t | (t << 8)) & 0x00FF00FF00FF00FFULL;
      t = (t << 8) | attrs;
      std::memcpy(static_cast<void*>(cell + i), &t, 8);
    }
  }
  for (; i < count; ++i) cell[i] = TCell{attr, text[i]};
}

// True when some byte of the text is in 0x80-0x9F, eight bytes at a time.
bool HasC1(const uint8_t* text, int count) {
  constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    const uint64_t v = (word & (0xE0 * Ones)) ^ Highs;  // 0 where the byte is 0x80-0x9F
    if (((v - Ones) & ~v & Highs) != 0) return true;
  }
  for (; i < count; ++i)
    if ((text[i] & 0xE0) == 0x80) return true;
  return false;
}

// FillCells and a copy of the text to `out` at once; true when some byte of the text is
// in 0x80-0x9F. Writes nothing outside the run's cells and bytes.
[[gnu::always_inline]] inline bool CopyRun(TCell* cell, uint8_t* out, const uint8_t* text,
                                           int count, uint8_t attr) {
#if defined(__SSE2__)
  // Runs of 4 to 16 bytes and more are copied in two overlapping steps of the largest
  // size that fits (the overlap is written twice with the same bytes), so a short run
  // costs two steps and no loop over its bytes. The attribute byte interleaved with the
  // characters is a row of cells.
  const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
  __m128i c1 = _mm_setzero_si128();
  auto sixteen = [&](int at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
    c1 = _mm_or_si128(c1, C1ByteMask(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at), _mm_unpacklo_epi8(attrs, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at + 8), _mm_unpackhi_epi8(attrs, v));
  };
  // The upper bytes of the shorter loads are zero, never a C1 byte.
  auto eight = [&](int at) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + at));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), v);
    c1 = _mm_or_si128(c1, C1ByteMask(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + at), _mm_unpacklo_epi8(attrs, v));
  };
  auto four = [&](int at) {
    int32_t word;
    std::memcpy(&word, text + at, 4);
    std::memcpy(out + at, &word, 4);
    const __m128i v = _mm_cvtsi32_si128(word);
    c1 = _mm_or_si128(c1, C1ByteMask(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + at), _mm_unpacklo_epi8(attrs, v));
  };
  if (count >= 16) {
    for (int i = 0; i + 16 < count; i += 16) sixteen(i);
    sixteen(count - 16);
  } else if (count >= 8) {
    eight(0);
    eight(count - 8);
  } else if (count >= 4) {
    four(0);
    four(count - 4);
  } else {
    bool found = false;
    for (int i = 0; i < count; ++i) {
      out[i] = text[i];
      found = found || (text[i] & 0xE0) == 0x80;
      cell[i] = TCell{attr, text[i]};
    }
    return found;
  }
  return _mm_movemask_epi8(c1) != 0;
#else
  // Without SSE2 the three passes of the plain helpers.
  FillCells(cell, text, count, attr);
  std::memcpy(out, text, static_cast<size_t>(count));
  return HasC1(text, count);
#endif
}

// What the byte of a cell shows on a terminal that is not UTF-8: itself, a blank for 0,
// or the placeholder for a control code the terminal would act on instead of showing
// (and, for bytes from outside, `c1`, for the C1 bytes that would start a sequence there).
std::array<uint8_t, 256> MakeCellBytes(bool c1) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const bool control = (b < 0x80 || c1) && IsTerminalControl(static_cast<uint8_t>(b), false);
    t[static_cast<size_t>(b)] =
        control ? static_cast<uint8_t>(SafeTextPlaceholder) : static_cast<uint8_t>(b);
  }
  t[0] = ' ';
  return t;
}

const uint8_t* CellBytes(bool fromOutside) {
  static const auto own = MakeCellBytes(false), outside = MakeCellBytes(true);
  return fromOutside ? outside.data() : own.data();
}

// The C1 bytes of a run from outside replaced (a run holds no control codes).
const uint8_t* SafeC1Table() {
  return CellBytes(true);
}

// Fills the cells of a line from column `from` (1-based) to its end with `c`: eight cells
// a store, the last one ending at the line's end (over cells already filled when the rest
// is not a multiple of eight).
void FillLine(TCell* line, int from, TCell c) {
  int x = from - 1;
#if defined(__SSE2__)
  if (ScreenCols - x >= 8) {
    const __m128i cells = _mm_set1_epi16(static_cast<short>(c.Attr | c.Ch << 8));
    for (; x + 8 < ScreenCols; x += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), cells);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + ScreenCols - 8), cells);
    return;
  }
#endif
  std::fill(line + x, line + ScreenCols, c);
}

// A pipe-code argument: up to two bytes read as a decimal number with surrounding
// blanks ignored; anything that is not a number counts as 0.
int PipeNumber(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  if (b == e) return 0;
  bool negative = false;
  if (s[b] == '+' || s[b] == '-') {
    negative = s[b] == '-';
    ++b;
    if (b == e) return 0;
  }
  int n = 0;
  for (size_t i = b; i < e; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return negative ? -n : n;
}

}  // namespace

TOutputLinux::TOutputLinux(bool outputEnabled, int outFd)
    : OutputEnabled(outputEnabled), OutFd(outFd) {
  // Empty entries: an entry's "before" is its "after", a change that is never asked for.
  for (int i = 0; i < AttrCacheSize; ++i)
    AttrCache[i] = TAttrEntry{{}, static_cast<uint8_t>(i & 0xFF), 0};
  TextAttr = 7;
  WindowTop = 1;
  WindowBottom = 25;
  ScreenRows = 25;
  UTF8Mode = false;
  SetRawMode(true);
  if (QuerySize(StartupCols, StartupRows)) {
    TerminalCols = StartupCols;
    TerminalRows = StartupRows;
  }
  // The window title goes on the terminal's title stack, to be taken back at the end.
  RawWriteStr(SaveTitle);
  // The Linux console's null mapping: bytes reach the font unchanged (code page 437).
  RawWriteStr("\x1b(U");
  SetScreenSize(25);
  // A terminal that takes the size request may take a moment to report its new size.
  for (int tries = 0; tries < ResizeChecks && TooSmall(); ++tries) {
    poll(nullptr, 0, ResizeCheckMs);
    (void)QuerySize(TerminalCols, TerminalRows);
  }
  ClearScreen();
}

TOutputLinux::~TOutputLinux() {
  if (ShrunkAway) {
    // The terminal shows the size notice: give it back the screen as it now is, so the
    // shutdown's lines are there above the prompt.
    OutputEnabled = true;
    ShrunkAway = false;
    TextAttr = 7;
    RedrawFromMirror();
  }
  // Hand the shell back its own colours rather than whatever was last in force.
  SetTextAttr(7);
  // The shell's prompt goes on the line after Warden's last one.
  if (CursorX != 1) WriteLine("");
  // Whether the terminal obeyed the start-up request for 25 lines: only then does giving
  // it back its own height move what is on it.
  int cols = 0, rows = 0;
  const bool obeyed = QuerySize(cols, rows) && rows != StartupRows;
  RawWriteStr(Csi(8, StartupRows, ';') + std::to_string(StartupCols) + "t");
  // The region and the cursor are those of the terminal's own size, which may be larger
  // than the mirror, so they are sent here directly rather than through the clamps.
  SendRegion(1, StartupRows);
  WindowTop = 1;
  WindowBottom = static_cast<uint8_t>(std::min(StartupRows, MirrorRows));
  int y = std::clamp(obeyed ? CursorY + StartupRows - 25 : int{CursorY}, 1, StartupRows);
  int x = std::clamp<int>(CursorX, 1, ScreenCols);
  BufAddStr(Csi(y, x, 'H'));
  BufFlush();
  // The terminal's own character set and window title come back last.
  RawWriteStr(std::string("\x1b(B") + RestoreTitle);
  SetRawMode(false);
  BufFlush();
}

bool TOutputLinux::QuerySize(int& cols, int& rows) const {
  winsize ws{};
  if (ioctl(OutFd, TIOCGWINSZ, &ws) != 0) return false;
  cols = ws.ws_col == 0 ? 80 : ws.ws_col;
  rows = ws.ws_row == 0 ? 25 : ws.ws_row;
  return true;
}

bool TOutputLinux::TooSmall() const {
  return TerminalCols < ScreenCols || TerminalRows < 25;
}

void TOutputLinux::ShowSizeNotice() {
  const std::string notice = SizeNotice;
  const int y = std::max(1, (TerminalRows + 1) / 2);
  const int x = std::max(1, (TerminalCols - static_cast<int>(notice.size())) / 2 + 1);
  // Past the buffer and past OutputEnabled, which is off while the terminal is too small.
  const std::string bytes = "\x1b[0m\x1b[r\x1b[2J" + Csi(y, x, 'H') + notice;
  ssize_t ignored = write(OutFd, bytes.data(), bytes.size());
  (void)ignored;
}

void TOutputLinux::WriteOut(const uint8_t* data, size_t length) {
  if (!OutputEnabled) return;
  // A write cut short by a signal goes on; a real failure drops the rest, and a descriptor
  // that would block is not waited for.
  while (length > 0) {
    ssize_t n = write(OutFd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void TOutputLinux::AddBytes(const char* data, size_t length) {
  while (length > 0) {
    const size_t part = std::min(length, OutBufSize - OutCount);
    std::memcpy(OutBuf + OutCount, data, part);
    OutCount = static_cast<uint16_t>(OutCount + part);
    data += part;
    length -= part;
    if (OutCount >= OutBufSize) WriteBuffered();
  }
}

void TOutputLinux::BufAddChar(uint8_t b) {
  // Below 128 the byte passes as it is, so control codes and sequences go unchanged.
  if (!UTF8Mode || b < 128) {
    AddByte(b);
    return;
  }
  const TGlyphUtf8& u = Cp437GlyphUtf8Table()[b];
  AddBytes(u.Bytes, u.Length);
}

void TOutputLinux::BufAddStr(std::string_view text) {
  if (!UTF8Mode) {
    AddBytes(text.data(), text.size());
    return;
  }
  for (char c : text) BufAddChar(static_cast<uint8_t>(c));
}

void TOutputLinux::WriteBuffered() {
  if (OutCount > 0) WriteOut(OutBuf, OutCount);
  OutCount = 0;
}

void TOutputLinux::RawWriteStr(const std::string& text) {
  // Past the buffer, but never ahead of bytes a held flush kept back.
  if (FlushHolds > 0) WriteBuffered();
  WriteOut(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

size_t TOutputLinux::BuildAttr(uint8_t next, char* out) {
  if (next == TextAttr) return 0;
  // The shortest change: a reset first when the colours in force cannot be reached
  // otherwise (a foreground other than grey, grey itself, or blink to be turned off),
  // then bold, blink, foreground and background, each only where it still differs.
  const unsigned fN = next & 15u, bN = next >> 4;
  unsigned fC = TextAttr & 15u, bC = TextAttr >> 4u;
  const bool reset = fC != 7 || fN == 7 || (bC >= 8 && bN < 8);
  if (reset) {
    fC = 7;
    bC = 0;
  }
  const bool bold = fN > 7 && fC < 8;
  fC |= bold ? 8u : 0u;
  const bool blink = ((bN ^ bC) & 8) != 0;
  bC |= blink ? 8u : 0u;
  // Every piece is written with a ';' before it and stored whole whether it is wanted or
  // not; only the wanted ones count. The first ';' then becomes the '['.
  const uint64_t flags = (reset ? 1u : 0u) | (bold ? 2u : 0u) | (blink ? 4u : 0u);
  const TAttrPrefix& prefix = AttrPrefixes[flags];
  char* p = out + 1;
  std::memcpy(p, &prefix.Bytes, 8);
  p += prefix.Length;
  const char fg[4] = {';', '3', static_cast<char>('0' + PcAnsiColour[fN & 7]), 0};
  std::memcpy(p, fg, 4);
  p += fN != fC ? 3 : 0;
  const char bg[4] = {';', '4', static_cast<char>('0' + PcAnsiColour[bN & 7]), 0};
  std::memcpy(p, bg, 4);
  p += bN != bC ? 3 : 0;
  *p++ = 'm';
  out[0] = '\x1b';
  out[1] = '[';
  TextAttr = next;
  return static_cast<size_t>(p - out);
}

std::string TOutputLinux::AttrToAnsi(uint8_t next) {
  char text[16];
  return std::string(text, BuildAttr(next, text));
}

void TOutputLinux::FillAttrEntry(TAttrEntry& e, uint8_t next) {
  const uint8_t before = TextAttr;
  e.Length = static_cast<uint8_t>(BuildAttr(next, e.Bytes));
  e.Before = before;
  TextAttr = before;
}

void TOutputLinux::AddAttrSplit(uint8_t next) {
  char text[16];
  AddBytes(text, BuildAttr(next, text));
}

void TOutputLinux::AddCsi(int a, int b, char final) {
  char text[32];
  const bool inPlace = OutCount + sizeof text <= OutBufSize;
  char* const start = inPlace ? reinterpret_cast<char*>(OutBuf) + OutCount : text;
  char* p = start;
  *p++ = '\x1b';
  *p++ = '[';
  p = AppendDecimal(p, a);
  *p++ = ';';
  p = AppendDecimal(p, b);
  *p++ = final;
  if (!inPlace) {
    AddBytes(text, static_cast<size_t>(p - text));
    return;
  }
  OutCount = static_cast<uint16_t>(OutCount + (p - start));
  if (OutCount >= OutBufSize) WriteBuffered();
}

void TOutputLinux::SendRegion(int top, int bottom) {
  AddCsi(top, bottom, 'r');
}

void TOutputLinux::SetWindow(int /*x1*/, int y1, int /*x2*/, int y2, bool home) {
  MoveWindow(y1, y2, home);
  BufFlush();
}

void TOutputLinux::MoveWindow(int y1, int y2, bool home) {
  // The window always spans all 80 columns and must stay inside the mirror.
  y1 = std::clamp(y1, 1, MirrorRows);
  y2 = std::clamp(y2, y1, MirrorRows);
  WindowTop = static_cast<uint8_t>(y1);
  WindowBottom = static_cast<uint8_t>(y2);
  SendRegion(y1, y2);
  // Setting the scrolling region homes the terminal's cursor, so the cursor is always
  // sent again; otherwise the terminal and the mirror would disagree about where it is.
  if (home)
    MoveTo(1, y1, WindowBottom);
  else
    MoveTo(CursorX, std::min<int>(CursorY, y2), ScreenRows);
}

void TOutputLinux::SetScreenSize(int rows) {
  rows = std::clamp(rows, 1, MirrorRows);
  ScreenRows = static_cast<uint8_t>(rows);
  WindowBottom = static_cast<uint8_t>(rows);
  BufFlush();
  RawWriteStr("\x1b[8;" + std::to_string(rows) + ";80t");
  SetWindow(1, 1, ScreenCols, rows, false);
}

void TOutputLinux::SetWindowTitle(const std::string& title) {
  RawWriteStr("\x1b]0;" + TitleText(DecorateTitle(title, TitleId), UTF8Mode) + "\x07");
}

void TOutputLinux::ClearScreen() {
  BufFlush();
  const TCell blank{TextAttr, ' '};
  if (WindowTop == 1 && WindowBottom == ScreenRows) {
    BufAddStr("\x1b[1;1H\x1b[2J");
    for (auto& line : MirrorCells) std::fill(std::begin(line), std::end(line), blank);
  } else {
    for (int y = WindowTop; y <= WindowBottom; ++y) {
      AddCursor(1, y);
      AddBytes("\x1b[K", 3);
      FillLine(MirrorLine(y), 1, blank);
    }
    BufAddStr("\x1b[1;1H");
  }
  CursorXY(1, WindowTop);
}

void TOutputLinux::ClearEOL() {
  if (OutCount + 4u > OutBufSize) {
    BufAddStr("\x1b[K");
  } else {
    std::memcpy(OutBuf + OutCount, "\x1b[K", 4);
    OutCount = static_cast<uint16_t>(OutCount + 3);
  }
  const int from = std::max<int>(CursorX, 1);
  if (CursorY >= 1 && CursorY <= MirrorRows && from <= ScreenCols)
    FillLine(MirrorLine(CursorY), from, TCell{TextAttr, ' '});
}

void TOutputLinux::ScrollWindow() {
  // Only the window scrolls, as the terminal's scrolling region does.
  const size_t top = WindowTop - 1u, moved = static_cast<size_t>(WindowBottom - WindowTop);
  uint8_t* const rows = MirrorRowOf.data();
  const uint8_t leaving = rows[top];
#if defined(__SSE2__)
  if (moved >= 16 && moved <= 32) {
    // The usual window, in two overlapping copies read before either is stored.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + top + 1));
    const __m128i tail =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + top + 1 + moved - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + top), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + top + moved - 16), tail);
  } else
#endif
  {
    std::memmove(rows + top, rows + top + 1, moved);
  }
  rows[top + moved] = leaving;
  FillLine(MirrorCells[leaving], 1, TCell{});
}

void TOutputLinux::ScrollingLineFeed() {
  // What WriteChar(10) sends there, built in place when the buffer has room for all of it.
  const uint8_t kept = TextAttr;
  if (OutCount + 64u > OutBufSize || CursorY > WindowBottom) {
    WriteChar(10);
    return;
  }
  // The line the terminal scrolls in takes the colours in force: keep it default.
  if (kept != 7) AddAttrInPlace(7);
  OutBuf[OutCount++] = 10;
  ScrollWindow();
  if (kept != 7) AddAttrInPlace(kept);
  CursorX = 1;
  AddCursor(1, CursorY);
  BufFlush();
}

void TOutputLinux::PutMirror(int x, int y, uint8_t attr, uint8_t ch) {
  if (x < 1 || x > ScreenCols || y < 1 || y > MirrorRows) return;
  MirrorLine(y)[x - 1] = TCell{attr, ch};
}

void TOutputLinux::WriteChar(uint8_t c) {
  switch (c) {
    case 8:
      BufAddChar(c);
      if (CursorX > 1) --CursorX;
      return;
    case 13:
      BufAddChar(c);
      CursorX = 1;
      return;
    case 10:
      if (CursorY < WindowBottom) {
        BufAddChar(10);
        ++CursorY;
      } else {
        // The line the terminal scrolls in takes the colours in force: keep it default.
        uint8_t kept = TextAttr;
        SetTextAttr(7);
        BufAddChar(10);
        ScrollWindow();
        SetTextAttr(kept);
      }
      CursorX = 1;
      CursorXY(1, CursorY);
      return;
    default:
      break;
  }
  DrawCell(c, false);
}

void TOutputLinux::DrawRunInBuffer(const uint8_t* text, int count, bool replaceC1) {
  uint8_t* out = OutBuf + OutCount;
  if (CopyRun(MirrorLine(CursorY) + CursorX - 1, out, text, count, TextAttr) && replaceC1)
      [[unlikely]] {
    const uint8_t* shown = SafeC1Table();
    for (int i = 0; i < count; ++i) out[i] = shown[text[i]];
  }
  OutCount = static_cast<uint16_t>(OutCount + count);
  CursorX = static_cast<uint8_t>(CursorX + count);
}

void TOutputLinux::WriteRunByCell(const uint8_t* text, int count, C1Bytes c1) {
  const bool replace = c1 == C1Bytes::Replace && !UTF8Mode;
  while (count > 0) {
    if (CursorX < 1 || CursorX > ScreenCols || CursorY < 1 || CursorY > MirrorRows) {
      // Not a cell of the mirror: one at a time, as WriteChar goes.
      DrawCell(*text, replace);
      ++text;
      --count;
      continue;
    }
    // The cells before the last column go in one step; the last one wraps.
    const int n = std::min(count, ScreenCols - CursorX);
    DrawRunInLine(text, n, replace);
    text += n;
    count -= n;
    if (count > 0) {
      DrawCell(*text, replace);
      ++text;
      --count;
    }
  }
}

void TOutputLinux::DrawRunInLine(const uint8_t* text, int count, bool replaceC1) {
  if (count <= 0) return;
  TCell* cells = MirrorLine(CursorY) + CursorX - 1;
  if (!UTF8Mode && OutCount + static_cast<size_t>(count) < OutBufSize) {
    // The usual case: cells and terminal bytes in one pass, C1 bytes looked for on the way.
    uint8_t* out = OutBuf + OutCount;
    if (CopyRun(cells, out, text, count, TextAttr) && replaceC1) {
      const uint8_t* shown = SafeC1Table();
      for (int i = 0; i < count; ++i) out[i] = shown[text[i]];
    }
    OutCount = static_cast<uint16_t>(OutCount + count);
    CursorX = static_cast<uint8_t>(CursorX + count);
    return;
  }
  FillCells(cells, text, count, TextAttr);
  CursorX = static_cast<uint8_t>(CursorX + count);
  if (UTF8Mode) {
    const TGlyphUtf8* utf8 = Cp437GlyphUtf8Table();
    for (int i = 0; i < count; ++i) {
      const TGlyphUtf8& u = utf8[text[i]];
      if (OutCount + 3u <= OutBufSize) {
        // Always copies three bytes; only the encoding's own length counts.
        std::memcpy(OutBuf + OutCount, u.Bytes, 3);
        OutCount = static_cast<uint16_t>(OutCount + u.Length);
        if (OutCount >= OutBufSize) WriteBuffered();
      } else {
        AddBytes(u.Bytes, u.Length);
      }
    }
    return;
  }
  if (!replaceC1 || !HasC1(text, count)) {
    AddBytes(reinterpret_cast<const char*>(text), static_cast<size_t>(count));
    return;
  }
  const uint8_t* shown = SafeC1Table();
  while (count > 0) {
    const int part = std::min(count, static_cast<int>(OutBufSize - OutCount));
    uint8_t* out = OutBuf + OutCount;
    for (int i = 0; i < part; ++i) out[i] = shown[text[i]];
    OutCount = static_cast<uint16_t>(OutCount + part);
    text += part;
    count -= part;
    if (OutCount >= OutBufSize) WriteBuffered();
  }
}

void TOutputLinux::AddCellByte(uint8_t c, bool fromOutside) {
  if (UTF8Mode) {
    const TGlyphUtf8& u = Cp437GlyphUtf8Table()[c];
    AddBytes(u.Bytes, u.Length);
    return;
  }
  AddByte(CellBytes(fromOutside)[c]);
}

void TOutputLinux::DrawCell(uint8_t c, bool fromOutside) {
  AddCellByte(c, fromOutside);
  PutMirror(CursorX, CursorY, TextAttr, c);
  if (CursorX < ScreenCols) {
    ++CursorX;
    return;
  }
  // The mirror wraps at once, but a terminal holds its cursor on the last column until
  // the next character comes, and a CR, BS or cursor move in between cancels the wrap
  // (on the bottom line the terminal would not scroll at all). CR LF makes the terminal
  // wrap now too, so both go on from the same cell.
  CursorX = 1;
  if (CursorY < WindowBottom) {
    ++CursorY;
    BufAddStr("\r\n");
  } else {
    uint8_t kept = TextAttr;
    SetTextAttr(7);
    BufAddStr("\r\n");
    ScrollWindow();
    SetTextAttr(kept);
    BufFlush();
  }
}

void TOutputLinux::WriteStr(const std::string& text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
  BufFlush();
}

void TOutputLinux::WriteLine(const std::string& text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
  WriteChar(13);
  WriteChar(10);
  BufFlush();
}

void TOutputLinux::WriteXY(int x, int y, uint8_t attr, const std::string& text) {
  if (x > ScreenCols) return;
  uint8_t keptAttr = TextAttr, keptX = CursorX, keptY = CursorY;
  MoveTo(x, y, ScreenRows);
  SetTextAttr(attr);
  for (char c : text) {
    if (CursorX > ScreenCols) break;
    PutMirror(CursorX, CursorY, TextAttr, static_cast<uint8_t>(c));
    ++CursorX;
    AddCellByte(static_cast<uint8_t>(c), false);
  }
  SetTextAttr(keptAttr);
  MoveTo(keptX, keptY, ScreenRows);
  BufFlush();
}

void TOutputLinux::WriteXYPipe(int x, int y, uint8_t attr, int width, const std::string& text) {
  uint8_t keptAttr = TextAttr, keptX = CursorX, keptY = CursorY;
  MoveTo(x, y, ScreenRows);
  SetTextAttr(attr);
  auto draw = [this, &width](uint8_t c) {
    if (CursorX <= ScreenCols) {
      PutMirror(CursorX, CursorY, TextAttr, c);
      AddCellByte(c, false);
      ++CursorX;
    }
    --width;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '|') {
      std::string arg = text.substr(i + 1, 2);
      int code = PipeNumber(arg);
      if (arg == "00" || (code >= 1 && code <= 31)) {
        i += 1 + arg.size();
        if (code < 16)
          SetTextAttr(static_cast<uint8_t>((TextAttr & 0xF0) + code));
        else
          SetTextAttr(static_cast<uint8_t>((TextAttr & 0x0F) + ((code - 16) << 4)));
        if (width == 0) break;
        continue;
      }
    }
    draw(static_cast<uint8_t>(text[i]));
    ++i;
    if (width == 0) break;
  }
  while (width > 0) draw(' ');
  SetTextAttr(keptAttr);
  MoveTo(keptX, keptY, ScreenRows);
  BufFlush();
}

uint8_t TOutputLinux::ReadCharXY(int x, int y) const {
  if (x < 1 || x > ScreenCols || y < 1 || y > MirrorRows) return 0;
  return MirrorLine(y)[x - 1].Ch;
}

void TOutputLinux::GetScreenImage(int x1, int y1, int x2, int y2, ScreenImage& image) const {
  image = ScreenImage{};
  for (int y = 1; y <= MirrorRows; ++y)
    std::memcpy(image.Cells[y - 1], MirrorLine(y), sizeof image.Cells[0]);
  image.CursorX = CursorX;
  image.CursorY = CursorY;
  image.Attr = TextAttr;
  image.X1 = static_cast<uint8_t>(x1);
  image.X2 = static_cast<uint8_t>(x2);
  image.Y1 = static_cast<uint8_t>(y1);
  image.Y2 = static_cast<uint8_t>(y2);
}

void TOutputLinux::PutScreenImage(const ScreenImage& image) {
  uint8_t keptTop = WindowTop, keptBottom = WindowBottom;
  MoveWindow(1, ScreenRows, false);
  // A region handed in from outside is kept to the visible screen.
  int x1 = std::max<int>(image.X1, 1), x2 = std::min<int>(image.X2, ScreenCols);
  int y1 = std::max<int>(image.Y1, 1), y2 = std::min<int>(image.Y2, ScreenRows);
  for (int y = y1; y <= y2; ++y) {
    MoveTo(x1, y, WindowBottom);
    for (int x = x1; x <= x2; ++x) {
      const TCell& cell = image.Cells[y - 1][x - 1];
      SetTextAttr(cell.Attr);
      AddCellByte(cell.Ch, false);
      MirrorLine(y)[x - 1] = cell;
    }
  }
  SetTextAttr(image.Attr);
  MoveTo(image.CursorX, image.CursorY, WindowBottom);
  MoveWindow(keptTop, keptBottom, false);
  BufFlush();
}

void TOutputLinux::PutScreenLine(int y, const TCell* cells) {
  MoveTo(1, y, WindowBottom);
  for (int x = 0; x < ScreenCols; ++x) {
    BufAddStr(AttrToAnsi(cells[x].Attr));
    AddCellByte(cells[x].Ch, false);
  }
  // After the 80th cell the terminal waits to wrap; the console's cursor is still at the
  // start of the line, so the terminal's is put there too.
  MoveTo(1, CursorY, WindowBottom);
  BufFlush();
  std::memcpy(MirrorLine(CursorY), cells, sizeof(TScreenLine));
}

void TOutputLinux::LoadScreenImage(const uint8_t* data, int length, int x2, int x1, int y1) {
  ScreenImage image;
  std::memset(image.Cells, 0, sizeof(image.Cells));
  int col = 1, line = 1;
  uint8_t attr = 7;
  auto put = [&](uint8_t ch) {
    if (col <= ScreenCols && line <= MirrorRows) image.Cells[line - 1][col - 1] = TCell{attr, ch};
    ++col;
  };
  for (int i = 0; i < length; ++i) {
    uint8_t c = data[i];
    if (c <= 15) {
      attr = static_cast<uint8_t>((attr & 0xF0) | c);
    } else if (c <= 23) {
      attr = static_cast<uint8_t>((attr & 0x0F) | ((c - 16) << 4));
    } else if (c == 24) {
      ++line;
      col = 1;
    } else if (c == 25) {
      if (i + 1 >= length) break;
      int n = data[++i];
      for (int k = 0; k <= n; ++k) put(' ');
    } else if (c == 26) {
      if (i + 2 >= length) break;
      int n = data[++i];
      uint8_t ch = data[++i];
      for (int k = 0; k <= n; ++k) put(ch);
    } else if (c >= 32) {
      put(c);
    }
  }
  int last = std::min<int>(line, ScreenRows);
  image.CursorX = static_cast<uint8_t>(std::min(col, ScreenCols));
  image.CursorY = static_cast<uint8_t>(last);
  image.Attr = attr;
  image.X1 = static_cast<uint8_t>(x1);
  image.X2 = static_cast<uint8_t>(x2);
  image.Y1 = static_cast<uint8_t>(y1);
  image.Y2 = static_cast<uint8_t>(last);
  PutScreenImage(image);
}

void TOutputLinux::SetRawMode(bool on) {
  if (!OutputEnabled) return;
  if (on) {
    // A second switch-on must not take the raw settings as the ones to give back.
    if (RawModeOn) return;
    if (tcgetattr(OutFd, &SavedSettings) != 0) return;
    SettingsSaved = true;
    RawModeOn = true;
    RememberTerminalSettings(OutFd, SavedSettings);
    termios raw = SavedSettings;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(OutFd, TCSANOW, &raw);
  } else {
    if (!RawModeOn) return;
    RawModeOn = false;
    if (SettingsSaved) tcsetattr(OutFd, TCSANOW, &SavedSettings);
    ForgetTerminalSettings();
  }
}

void TOutputLinux::Repaint() {
  if (!ShrunkAway && !OutputEnabled) return;
  (void)QuerySize(TerminalCols, TerminalRows);
  if (TooSmall()) {
    // Drawing on a terminal smaller than the screen only jumbles it: the mirror goes on
    // being kept, the terminal shows one notice until it is large enough again.
    if (!ShrunkAway) {
      BufFlush();
      ShrunkAway = true;
      OutputEnabled = false;
    }
    ShowSizeNotice();
    return;
  }
  if (ShrunkAway) {
    ShrunkAway = false;
    OutputEnabled = true;
    // The notice left the terminal in its default colours.
    TextAttr = 7;
  }
  RedrawFromMirror();
}

void TOutputLinux::RedrawFromMirror() {
  ScreenImage image;
  GetScreenImage(1, 1, ScreenCols, ScreenRows, image);
  // The clear paints in the attribute in force: make that the default first.
  SetTextAttr(7);
  BufAddStr("\x1b[2J");
  PutScreenImage(image);
}

}  // namespace warden
