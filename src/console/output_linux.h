#pragma once
// The screen object: owns the terminal on its output descriptor, keeps a cell mirror of
// what the terminal shows, and sends all drawing as ANSI text through one output buffer.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/cell.h"

namespace warden {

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
  void BufFlush();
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
  void SetTextAttr(uint8_t attr);
  void CursorXY(int x, int y);
  void SetWindow(int x1, int y1, int x2, int y2, bool home);
  void SetScreenSize(int rows);
  void SetWindowTitle(const std::string& title);
  virtual void ClearScreen();
  void ClearEOL();
  virtual void ScrollWindow();
  void WriteChar(uint8_t c);
  // What a run of cell-taking bytes shows on the terminal: the bytes themselves, or, for
  // a stream from outside on a terminal that is not UTF-8, the C1 bytes that would start
  // a control sequence or string there replaced by a placeholder (the mirror keeps them).
  enum class C1Bytes : uint8_t { Pass, Replace };
  // Draws bytes that each take a cell (no control bytes), as WriteChar would one by one.
  void WriteRun(const uint8_t* text, int count, C1Bytes c1);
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
  const TCell& Cell(int x, int y) const { return Mirror[y - 1][x - 1]; }
  TCell* MirrorLine(int y) { return Mirror[y - 1]; }
  const TCell* MirrorLine(int y) const { return Mirror[y - 1]; }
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

 protected:
  // The mirror as drawn: lines 1-50, columns 1-80.
  TCell Mirror[MirrorRows][ScreenCols] = {};

 private:
  // Sends the cursor move (clamped to columns 1-80, lines 1-maxY) without flushing, so a
  // high-level operation still ends in a single write.
  void MoveTo(int x, int y, int maxY);
  void SendRegion(int top, int bottom);
  // SetWindow without the flush.
  void MoveWindow(int y1, int y2, bool home);
  void WriteOut(const uint8_t* data, size_t length);
  // Writes whatever is buffered, held or not.
  void WriteBuffered();
  void AddByte(uint8_t b);
  // Appends bytes untranslated (escape sequences are plain ASCII), flushing when full.
  void AddBytes(const char* data, size_t length);
  // "\e[" a ";" b final, without a string.
  void AddCsi(int a, int b, char final);
  // The colour sequence from TextAttr to `next` into `out` (room for 16 bytes); sets
  // TextAttr and gives the length, 0 when nothing changes.
  size_t BuildAttr(uint8_t next, char* out);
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
  // Puts `c` in the mirror at the cursor, sends `shown`, and moves on, wrapping at column 80.
  void DrawCell(uint8_t c, uint8_t shown);

  termios SavedSettings{};
  bool SettingsSaved = false;
  bool RawModeOn = false;
  int StartupCols = 80;
  int StartupRows = 25;
  uint8_t OutBuf[4096];
  uint16_t OutCount = 0;
  int OutFd = 1;
  int FlushHolds = 0;
};

}  // namespace warden
