#pragma once
// The screen object: owns the terminal on its output descriptor, keeps a cell mirror of
// what the terminal shows, and sends all drawing as ANSI text through one output buffer.
#include <termios.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "console/cell.h"

namespace warden {

// The cursor move "\e[y;xH" for y and x below 100, as two pieces put together in one
// 64-bit word: "\e[y;" and "xH".
struct TCursorPiece {
  uint64_t Bytes;
  uint8_t Length;
};
using TCursorPieces = std::array<TCursorPiece, 100>;

constexpr TCursorPieces MakeCursorPieces(bool line) {
  TCursorPieces t{};
  for (int n = 1; n < 100; ++n) {
    char text[8] = {};
    int k = 0;
    if (line) {
      text[k++] = '\x1b';
      text[k++] = '[';
    }
    if (n >= 10) text[k++] = static_cast<char>('0' + n / 10);
    text[k++] = static_cast<char>('0' + n % 10);
    text[k++] = line ? ';' : 'H';
    uint64_t bytes = 0;
    for (int i = k - 1; i >= 0; --i) bytes = bytes << 8 | static_cast<uint8_t>(text[i]);
    t[static_cast<size_t>(n)] = TCursorPiece{bytes, static_cast<uint8_t>(k)};
  }
  return t;
}
inline constexpr TCursorPieces CursorLines = MakeCursorPieces(true);
inline constexpr TCursorPieces CursorColumns = MakeCursorPieces(false);

// CellRunMask + 32 - 2 * n: the bytes of n cells 0xFF, then zeros.
alignas(16) inline constexpr uint8_t CellRunMask[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#if defined(__SSE2__)
// 0xFF for each byte that does not take a cell (a control below 0x20, or DEL): the end of
// a run of text.
inline __m128i ControlByteMask(__m128i v) {
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
}
// 0xFF for each C1 byte (0x80-0x9F), which a terminal not in UTF-8 would read as a
// control.
inline __m128i C1ByteMask(__m128i v) {
  return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                        _mm_set1_epi8(static_cast<char>(0x80)));
}
#endif

class TOutputLinux {
 public:
  // Start-up: raw mode, size query, null mapping, 25 lines, first clear.
  // `outFd` is the terminal's descriptor (standard output unless a test gives another).
  explicit TOutputLinux(bool outputEnabled, int outFd = 1);
  // Shutdown: restores size, scrolling region, cursor and terminal settings.
  virtual ~TOutputLinux();
  TOutputLinux(const TOutputLinux&) = delete;
  TOutputLinux& operator=(const TOutputLinux&) = delete;

  void BufAddChar(uint8_t b);
  void BufAddStr(std::string_view text);
  void BufFlush() {
    if (FlushHolds == 0) WriteBuffered();
  }
  // While one of these lives, BufFlush leaves the bytes in the buffer (a full buffer is
  // still written): a caller that draws a lot in many steps, such as the emulator's
  // block, ends in one write instead of one per cursor move. The last one to go flushes.
  class THeldFlush {
   public:
    explicit THeldFlush(TOutputLinux& console) : Console(console) { ++Console.FlushHolds; }
    ~THeldFlush() {
      if (--Console.FlushHolds == 0) Console.BufFlush();
    }
    THeldFlush(const THeldFlush&) = delete;
    THeldFlush& operator=(const THeldFlush&) = delete;

   private:
    TOutputLinux& Console;
  };
  void RawWriteStr(const std::string& text);
  void SetTextAttr(uint8_t attr) {
    if (attr == TextAttr) return;
    // Built in place when there is room, as it nearly always is.
    if (OutCount + MaxAttrBytes <= OutBufSize) [[likely]]
      AddAttrInPlace(attr);
    else
      AddAttrSplit(attr);
  }
  void CursorXY(int x, int y) {
    MoveTo(x, y, WindowBottom);
    BufFlush();
  }
  void SetWindow(int x1, int y1, int x2, int y2, bool home);
  void SetScreenSize(int rows);
  void SetWindowTitle(const std::string& title);
  virtual void ClearScreen();
  void ClearEOL();
  virtual void ScrollWindow();
  // BS, CR and LF act; any other byte takes a cell, a control code drawn as its glyph.
  void WriteChar(uint8_t c);
  // WriteChar(13) and WriteChar(10), with the usual line feed (not at the window's
  // bottom) in line.
  void CarriageReturn() {
    AddByte(13);
    CursorX = 1;
  }
  void LineFeed() {
    if (CursorY < WindowBottom) [[likely]] {
      AddByte(10);
      ++CursorY;
      CursorX = 1;
      CursorXY(1, CursorY);
    } else {
      ScrollingLineFeed();
    }
  }
  // What a run of cell-taking bytes shows on the terminal: the bytes themselves, or, for
  // a stream from outside on a terminal that is not UTF-8, the C1 bytes that would start
  // a control sequence or string there replaced by a placeholder (the mirror keeps them).
  enum class C1Bytes : uint8_t { Pass, Replace };
  // Draws bytes that each take a cell (no control bytes), as WriteChar would one by one.
  void WriteRun(const uint8_t* text, int count, C1Bytes c1) {
    // The usual case, a run inside the line on an 8-bit terminal with room in the
    // buffer, in one step; the rest (wraps, UTF-8, a full buffer) cell by cell.
    if (!UTF8Mode && CursorY >= 1 && CursorY <= MirrorRows && CursorX >= 1 &&
        count <= ScreenCols - CursorX && OutCount + static_cast<size_t>(count) < OutBufSize)
        [[likely]]
      DrawRunInBuffer(text, count, c1 == C1Bytes::Replace);
    else
      WriteRunByCell(text, count, c1);
  }
  // WriteRun(text, n, Replace) for the run of cell-taking bytes that starts `text` and
  // ends, before its 16th byte, at a control byte (below 0x20, or DEL), when that run
  // fits in the cursor's line and the buffer and has no C1 byte; gives n, or 0 (and
  // nothing done) otherwise. 16 bytes must be readable from `text`.
  [[gnu::always_inline]] int DrawShortRun(const uint8_t* text);
  void WriteStr(const std::string& text);
  void WriteLine(const std::string& text);
  void WriteXY(int x, int y, uint8_t attr, const std::string& text);
  void WriteXYPipe(int x, int y, uint8_t attr, int width, const std::string& text);
  uint8_t ReadCharXY(int x, int y) const;
  void GetScreenImage(int x1, int y1, int x2, int y2, ScreenImage& image) const;
  void PutScreenImage(const ScreenImage& image);
  void PutScreenLine(int y, const TCell* cells);
  void LoadScreenImage(const uint8_t* data, int length, int x2, int x1, int y1);
  void SetRawMode(bool on);
  // Clears the whole terminal and draws the screen again from the mirror: for a terminal
  // that was resized and may have dropped, moved or kept stale text. A terminal smaller
  // than 80 x 25 gets only SizeNotice, centred, and no drawing until a Repaint finds it
  // large enough again.
  void Repaint();
  // The terminal is smaller than the screen, by its last size query.
  bool TooSmall() const;
  // Sequences that put the window title on the terminal's title stack and take it back.
  static constexpr char SaveTitle[] = "\x1b[22;0t";
  static constexpr char RestoreTitle[] = "\x1b[23;0t";
  static constexpr char SizeNotice[] = "Make the terminal at least 80 x 25";

  // The colour sequence that changes the attribute in force to `next`; sets TextAttr.
  std::string AttrToAnsi(uint8_t next);

  // Mirror access for callers and tests; lines and columns are 1-based.
  const TCell& Cell(int x, int y) const { return MirrorLine(y)[x - 1]; }
  TCell* MirrorLine(int y) { return MirrorCells[MirrorRowOf[y - 1]]; }
  const TCell* MirrorLine(int y) const { return MirrorCells[MirrorRowOf[y - 1]]; }
  int OutputFd() const { return OutFd; }
  // The terminal's size by the last query (80 x 25 when it cannot be asked).
  int TerminalCols = 80;
  int TerminalRows = 25;

  uint8_t TextAttr = 7;
  uint8_t WindowTop = 1;
  uint8_t CursorX = 1;
  uint8_t CursorY = 1;
  uint8_t ScreenRows = 25;
  bool OutputEnabled = true;
  uint8_t WindowBottom = 25;
  bool UTF8Mode = false;
  // The monitor's id, shown after every window title; the application hands it in from
  // its settings (this layer cannot see them).
  std::string TitleId;

 private:
  // The mirror as drawn: lines 1-50, columns 1-80. Line y is row MirrorRowOf[y - 1] of
  // MirrorCells, so scrolling the window turns its rows round instead of moving the
  // cells of every line in it.
  // Two spare rows after the last: a short run's 16 cells can be read and written back
  // whole from any column of any line, the spare row's included.
  TCell MirrorCells[MirrorRows + 2][ScreenCols] = {};
  // Indexed by the line less one, as a byte: the lines outside the mirror (0, and 51 on)
  // name the spare row, where a short run drawn on them leaves its cells unseen.
  std::array<uint8_t, 256> MirrorRowOf = [] {
    std::array<uint8_t, 256> rows{};
    for (int y = 0; y < 256; ++y)
      rows[static_cast<size_t>(y)] = static_cast<uint8_t>(y < MirrorRows ? y : MirrorRows);
    return rows;
  }();

  // Sends the cursor move (clamped to columns 1-80, lines 1-maxY) without flushing, so a
  // high-level operation still ends in a single write.
  void MoveTo(int x, int y, int maxY) {
    y = std::clamp(y, 1, std::max(1, maxY));
    x = std::clamp(x, 1, ScreenCols);
    AddCursor(x, y);
    CursorX = static_cast<uint8_t>(x);
    CursorY = static_cast<uint8_t>(y);
  }
  // "\e[y;xH" for x and y of at least 1, what AddCsi(y, x, 'H') sends.
  void AddCursor(int x, int y) {
    if (std::endian::native == std::endian::little && x < 100 && y < 100 &&
        OutCount + 32u <= OutBufSize) {
      // Eight bytes at most, stored at once from the two pieces.
      const TCursorPiece& line = CursorLines[static_cast<size_t>(y)];
      const TCursorPiece& column = CursorColumns[static_cast<size_t>(x)];
      const uint64_t bytes = line.Bytes | column.Bytes << (8 * line.Length);
      std::memcpy(OutBuf + OutCount, &bytes, 8);
      OutCount = static_cast<uint16_t>(OutCount + line.Length + column.Length);
    } else {
      AddCsi(y, x, 'H');
    }
  }
  // WriteChar(10) at the window's bottom, the line feed that scrolls.
  void ScrollingLineFeed();
  void SendRegion(int top, int bottom);
  // SetWindow without the flush.
  void MoveWindow(int y1, int y2, bool home);
  void WriteOut(const uint8_t* data, size_t length);
  // Writes whatever is buffered, held or not.
  void WriteBuffered();
  void AddByte(uint8_t b) {
    OutBuf[OutCount++] = b;
    if (OutCount >= OutBufSize) WriteBuffered();
  }
  // Appends bytes untranslated (escape sequences are plain ASCII), flushing when full.
  void AddBytes(const char* data, size_t length);
  // "\e[" a ";" b final, without a string.
  void AddCsi(int a, int b, char final);
  // The colour sequence from TextAttr to `next` into `out` (room for 16 bytes); sets
  // TextAttr and gives the length, 0 when nothing changes.
  size_t BuildAttr(uint8_t next, char* out);
  // SetTextAttr's two cases: room in the buffer for the longest colour sequence, or not.
  void AddAttrInPlace(uint8_t next) {
    if (next == 7) {
      // The default from anything else is always the reset alone; the most common change
      // of all, and one the cache below would keep only for 16 attributes at a time.
      std::memcpy(OutBuf + OutCount, "\x1b[0m", 4);
      OutCount = static_cast<uint16_t>(OutCount + 4);
      TextAttr = 7;
      return;
    }
    TAttrEntry& e = AttrCache[next | ((TextAttr ^ TextAttr >> 4) & 15) << 8];
    if (e.Before != TextAttr) [[unlikely]]
      FillAttrEntry(e, next);
    std::memcpy(OutBuf + OutCount, &e, sizeof e);
    OutCount = static_cast<uint16_t>(OutCount + e.Length);
    TextAttr = next;
  }
  void AddAttrSplit(uint8_t next);
  struct TAttrEntry;
  // Builds the change from TextAttr to `next` into `e` (TextAttr is left as it is).
  [[gnu::noinline]] void FillAttrEntry(TAttrEntry& e, uint8_t next);
  void WriteRunByCell(const uint8_t* text, int count, C1Bytes c1);
  // A run that fits in the cursor's line, before its last column, and in the buffer.
  void DrawRunInBuffer(const uint8_t* text, int count, bool replaceC1);
  // A run of cells on the cursor's line only, none of them the last column.
  void DrawRunInLine(const uint8_t* text, int count, bool replaceC1);
  void PutMirror(int x, int y, uint8_t attr, uint8_t ch);
  // The window-size query; false (and nothing changed) when the terminal cannot be asked.
  bool QuerySize(int& cols, int& rows) const;
  void ShowSizeNotice();
  // Repaint's clear and redraw, whatever the size.
  void RedrawFromMirror();

  static constexpr int ResizeChecks = 5;
  static constexpr int ResizeCheckMs = 20;
  // Output is held back because the terminal is too small (OutputEnabled is off for it).
  bool ShrunkAway = false;
  // Sends what a cell holding `c` shows: its glyph in UTF-8; on an 8-bit terminal the byte,
  // or the placeholder for a control code (and, `fromOutside`, a C1 byte) the terminal
  // would act on, so the terminal's cursor moves one cell on as the mirror's does.
  void AddCellByte(uint8_t c, bool fromOutside);
  // Puts `c` in the mirror at the cursor, sends what it shows, and moves on, wrapping at
  // column 80.
  void DrawCell(uint8_t c, bool fromOutside);

  termios SavedSettings{};
  bool SettingsSaved = false;
  bool RawModeOn = false;
  int StartupCols = 80;
  int StartupRows = 25;
  static constexpr size_t OutBufSize = 16384;
  // The longest colour sequence BuildAttr makes ("\e[0;1;5;3n;4nm" is 14 bytes), rounded
  // up so it is copied in one 16-byte store.
  static constexpr size_t MaxAttrBytes = 16;
  // The buffer's fill never passes OutBufSize; the bytes after it let a sequence of up
  // to 16 bytes be copied whole and counted by its own length.
  uint8_t OutBuf[OutBufSize + 16];
  uint16_t OutCount = 0;
  // The colour sequences met, by the attribute before and after: each is a function of
  // that pair alone (BuildAttr), so a repeated change is one copy. An entry sits at the
  // attribute after and four bits of the one before, and names the one before in full;
  // one whose "before" equals its "after" is empty, as SetTextAttr never asks for it.
  // The whole entry is copied, its last two bytes to where the next output goes.
  struct TAttrEntry {
    char Bytes[14];
    uint8_t Before;
    uint8_t Length;
  };
  static constexpr int AttrCacheSize = 4096;
  static_assert(sizeof(TAttrEntry) == 16);
  TAttrEntry AttrCache[AttrCacheSize];
  int OutFd = 1;
  int FlushHolds = 0;
};

inline int TOutputLinux::DrawShortRun(const uint8_t* text) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(ControlByteMask(v)));
  if (stops == 0) return 0;
  const int n = std::countr_zero(stops);
  // The run must end before the line's last column. Its 16 cells are read and written
  // back whole, the ones after it unchanged (in the next row, or a spare one after the
  // last); on a line outside the mirror they go to the spare row, unseen, and only the
  // bytes count, as WriteRun's would. Unsigned, a cursor at column 0 fails the test too.
  const unsigned column = static_cast<unsigned>(CursorX) - 1;
  if (UTF8Mode || column >= static_cast<unsigned>(ScreenCols - n)) return 0;
  if (OutCount + 16u > OutBufSize) return 0;
  const uint8_t line = static_cast<uint8_t>(CursorY - 1);
  // No C1 byte in the run: those WriteRun replaces.
  if ((static_cast<unsigned>(_mm_movemask_epi8(C1ByteMask(v))) & ((1u << n) - 1)) != 0) return 0;
  // All 16 bytes go to the buffer; only the run's count.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(OutBuf + OutCount), v);
  auto* cells = reinterpret_cast<__m128i*>(MirrorCells[MirrorRowOf[line]] + column);
  const __m128i attrs = _mm_set1_epi8(static_cast<char>(TextAttr));
  const __m128i runLow =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(CellRunMask + 32 - 2 * n));
  const __m128i runHigh =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(CellRunMask + 48 - 2 * n));
  const __m128i low = _mm_loadu_si128(cells), high = _mm_loadu_si128(cells + 1);
  _mm_storeu_si128(cells, _mm_or_si128(_mm_and_si128(runLow, _mm_unpacklo_epi8(attrs, v)),
                                       _mm_andnot_si128(runLow, low)));
  _mm_storeu_si128(cells + 1, _mm_or_si128(_mm_and_si128(runHigh, _mm_unpackhi_epi8(attrs, v)),
                                           _mm_andnot_si128(runHigh, high)));
  OutCount = static_cast<uint16_t>(OutCount + n);
  CursorX = static_cast<uint8_t>(CursorX + n);
  return n;
#else
  (void)text;
  return 0;
#endif
}

}  // namespace warden
