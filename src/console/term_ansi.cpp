#include "console/term_ansi.h"

#include <algorithm>
#include <string>

namespace warden {

namespace {

// ANSI colour n (0-7) as the PC colour number.
constexpr uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Larger parameters only ever mean "as far as possible": saturating here keeps the
// arithmetic small and every coordinate within a byte's range.
constexpr int MaxParamValue = 9999;
constexpr int MaxCoordinate = 255;

int Count(int n) {
  return n == 0 ? 1 : n;
}

}  // namespace

TTermAnsi::TTermAnsi(TOutput& console, TSocketBase* reply) : Console(console), Reply(reply) {}

TTermAnsi::~TTermAnsi() {
  if (!ModesPassed) return;
  // A node or host may have hidden the cursor, switched to the alternate screen, turned
  // on mouse reports, insert mode or application keys, or turned off wrapping; none of
  // that may stay with the sysop's terminal. Origin mode off homes the cursor, so the
  // console's cursor is sent again last.
  Console.BufAddStr(
      "\x1b[?1049l\x1b[?1047l\x1b[?47l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l"
      "\x1b[?1006l\x1b[?1015l\x1b[?1l\x1b[?6l\x1b[4l\x1b[20l\x1b[?7h\x1b[?25h");
  Console.BufAddStr("\x1b[" + std::to_string(Console.CursorY) + ";" +
                    std::to_string(Console.CursorX) + "H");
  Console.BufFlush();
}

void TTermAnsi::ProcessChar(uint8_t b) {
  Step(b, Feed::Char);
  PrevByte = b;
}

void TTermAnsi::ProcessBuf(const uint8_t* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Step(data[i], Feed::Buf);
  Console.BufFlush();
}

void TTermAnsi::Step(uint8_t b, Feed feed) {
  switch (Current) {
    case State::Normal:
      StepNormal(b, feed);
      break;
    case State::AfterEsc:
      if (b == '[') {
        Current = State::InCsi;
        ParamLen = ParamRead = 0;
      } else {
        Current = State::Normal;
      }
      break;
    case State::InCsi:
      StepCsi(b);
      break;
    case State::InCsiBlank:
      StepCsiBlank(b, feed);
      break;
  }
}

void TTermAnsi::StepNormal(uint8_t b, Feed feed) {
  switch (b) {
    case 0:
      break;
    case 7:
      // The bell sounds on the terminal but takes no cell there, so none in the mirror.
      Console.BufAddChar(7);
      break;
    case 9:
      Console.CursorXY(std::min(Console.CursorX + 8, 80), Console.CursorY);
      break;
    case 11:
    case 24:
    case 26:
    case 127:
      // VT, CAN, SUB (the end-of-file mark of ANSI pictures) and DEL: terminals show none
      // of them, and VT would move the terminal's cursor behind the mirror's back.
      break;
    case 10:
      if (feed == Feed::Char && PrevByte != 13) Console.WriteChar(13);
      Console.WriteChar(10);
      break;
    case 12:
      Console.ClearScreen();
      break;
    case 14:
    case 15:
      Console.WriteChar('X');
      break;
    case 27:
      Current = State::AfterEsc;
      break;
    default:
      Console.WriteChar(b);
      break;
  }
}

void TTermAnsi::StepCsi(uint8_t b) {
  if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
    AddParam(b);
    return;
  }
  if (b == ' ') {
    Current = State::InCsiBlank;
    return;
  }
  switch (b) {
    case 'A':  // CUU – Cursor Up
      MoveUp(Count(PopParam()));
      break;
    case 'B':  // CUD – Cursor Down
      MoveDown(Count(PopParam()));
      break;
    case 'C':  // CUF – Cursor Forward
      MoveRight(Count(PopParam()));
      break;
    case 'D':  // CUB – Cursor Backward
      MoveLeft(Count(PopParam()));
      break;
    case 'H':  // CUP – Cursor Position
    case 'f': {
      const int line = PopParam();
      MoveTo(line, PopParam());
      break;
    }
    case 'J':  // ED – Erase in Display
      Console.ClearScreen();
      break;
    case 'K':  // EL – Erase in Line
      Console.ClearEOL();
      break;
    case 'h':  // SM – Set Mode
    case 'l':  // RM – Reset Mode
      PassMode(b);
      break;
    case 'm':  // SGR – Select Graphic Rendition
      SetColours();
      break;
    case 'n':  // DSR – Device Status Report
      ReportCursor();
      break;
    case 's':  // SCOSC – Save Cursor
      SavedX = Console.CursorX;
      SavedY = Console.CursorY;
      break;
    case 'u':  // SCORC – Restore Cursor
      Console.CursorXY(SavedX, SavedY);
      break;
    default:
      break;
  }
  EndSequence();
}

void TTermAnsi::StepCsiBlank(uint8_t b, Feed feed) {
  // Only a byte-by-byte reader passes the sequence on; a block drops it whole.
  if (feed == Feed::Char && b == 'D') PassBlankD();
  EndSequence();
}

void TTermAnsi::EndSequence() {
  Current = State::Normal;
  ParamLen = ParamRead = 0;
}

void TTermAnsi::AddParam(uint8_t b) {
  if (ParamLen < MaxParams) Params[ParamLen++] = static_cast<char>(b);
}

int TTermAnsi::PopParam() {
  int value = 0;
  while (ParamRead < ParamLen) {
    const char c = Params[ParamRead++];
    if (c == ';' || c == '?') break;
    value = std::min(value * 10 + (c - '0'), MaxParamValue);
  }
  return value;
}

void TTermAnsi::MoveUp(int n) {
  Console.CursorXY(Console.CursorX, n < Console.CursorY ? Console.CursorY - n : 1);
}

void TTermAnsi::MoveDown(int n) {
  Console.CursorXY(Console.CursorX, std::min(Console.CursorY + n, MaxCoordinate));
}

void TTermAnsi::MoveRight(int n) {
  Console.CursorXY(std::min(Console.CursorX + n, 80), Console.CursorY);
}

void TTermAnsi::MoveLeft(int n) {
  Console.CursorXY(n < Console.CursorX ? Console.CursorX - n : 1, Console.CursorY);
}

void TTermAnsi::MoveTo(int line, int column) {
  Console.CursorXY(std::min(Count(column), MaxCoordinate), std::min(Count(line), MaxCoordinate));
}

void TTermAnsi::PassMode(uint8_t final) {
  ModesPassed = true;
  std::string text = "\x1b[";
  text.append(Params, static_cast<size_t>(ParamLen));
  text.push_back(static_cast<char>(final));
  Console.BufAddStr(text);
}

void TTermAnsi::PassBlankD() {
  const int first = PopParam();
  const int second = PopParam();
  Console.BufAddStr("\x1b[" + std::to_string(first) + ";" + std::to_string(second) + " D");
}

void TTermAnsi::SetColours() {
  if (ParamLen == 0) {
    Console.SetTextAttr(7);
    return;
  }
  while (ParamsLeft()) {
    const int p = PopParam();
    const uint8_t a = Console.TextAttr;
    if (p == 0) {
      Console.SetTextAttr(7);
    } else if (p == 1) {
      Console.SetTextAttr(a | 0x08);
    } else if (p == 5) {
      Console.SetTextAttr(a | 0x80);
    } else if (p == 7) {
      const uint8_t fg = a & 0x07;
      const uint8_t bg = (a >> 4) & 0x07;
      Console.SetTextAttr(static_cast<uint8_t>((a & 0x80) | (fg << 4) | bg));
    } else if (p >= 30 && p <= 37) {
      Console.SetTextAttr(static_cast<uint8_t>((a & 0xF8) | PcColour[p - 30]));
    } else if (p >= 40 && p <= 47) {
      Console.SetTextAttr(static_cast<uint8_t>((a & 0x8F) | (PcColour[p - 40] << 4)));
    }
  }
}

void TTermAnsi::ReportCursor() {
  if (Reply == nullptr) return;
  Reply->BufWriteStr("\x1b[" + std::to_string(Console.CursorY) + ";" +
                     std::to_string(Console.CursorX) + "R");
  Reply->FlushBuffer();
}

}  // namespace warden
