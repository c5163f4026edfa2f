#include "console/term_ansi.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "console/ansi_colour.h"

namespace warden {

namespace {

// Larger parameters only ever mean "as far as possible": saturating here keeps the
// arithmetic small and every coordinate within a byte's range.
constexpr int MaxParamValue = 9999;
constexpr int MaxCoordinate = 255;

int Count(int n) {
  return n == 0 ? 1 : n;
}

// What a byte is to the sequence syntax.
enum class ByteClass : uint8_t {
  Control,       // C0 controls other than those below, and DEL
  Bell,          // BEL: a control, and the end of a string
  Cancel,        // CAN, SUB: end any sequence
  Escape,        // ESC: starts a sequence, also inside another
  Blank,         // 0x20, the one intermediate byte the emulator acts on
  Intermediate,  // 0x21-0x2F
  Digit,         // 0x30-0x39
  Colon,         // sub-parameter separator: no sequence the emulator knows uses it
  Semicolon,     // parameter separator
  Private,       // "<", "=", ">": private parameters
  Question,      // "?": kept with the parameters, where it separates as ";" does
  OpenCsi,       // "["
  OpenOsc,       // "]"
  OpenString,    // "P" DCS, "X" SOS, "^" PM, "_" APC
  Final,         // the other bytes 0x40-0x7E
  High,          // 0x80-0xFF: code page 437 characters
};
constexpr int ClassCount = static_cast<int>(ByteClass::High) + 1;

constexpr std::array<ByteClass, 256> MakeClasses() {
  std::array<ByteClass, 256> c{};
  for (int b = 0; b < 256; ++b) {
    ByteClass k = ByteClass::High;
    if (b < 0x20 || b == 0x7F)
      k = ByteClass::Control;
    else if (b == 0x20)
      k = ByteClass::Blank;
    else if (b < 0x30)
      k = ByteClass::Intermediate;
    else if (b <= '9')
      k = ByteClass::Digit;
    else if (b == ':')
      k = ByteClass::Colon;
    else if (b == ';')
      k = ByteClass::Semicolon;
    else if (b == '?')
      k = ByteClass::Question;
    else if (b < 0x40)
      k = ByteClass::Private;
    else if (b == '[')
      k = ByteClass::OpenCsi;
    else if (b == ']')
      k = ByteClass::OpenOsc;
    else if (b == 'P' || b == 'X' || b == '^' || b == '_')
      k = ByteClass::OpenString;
    else if (b < 0x7F)
      k = ByteClass::Final;
    c[static_cast<size_t>(b)] = k;
  }
  c[0x07] = ByteClass::Bell;
  c[0x18] = ByteClass::Cancel;
  c[0x1A] = ByteClass::Cancel;
  c[0x1B] = ByteClass::Escape;
  return c;
}
constexpr std::array<ByteClass, 256> Classes = MakeClasses();

enum class Action : uint8_t {
  Ignore,        // the byte is part of a sequence that does nothing
  Print,         // the byte takes a cell
  Execute,       // a control: acts as it does outside any sequence
  StartCsi,      // a control sequence begins: parameters and intermediates emptied
  Param,         // collect a parameter byte
  Collect,       // collect an intermediate byte
  DispatchCsi,   // the final byte of a control sequence: act on it if it is known
  StringEscape,  // the byte after an ESC inside a string
};

struct Transition {
  Action Do = Action::Ignore;
  TTermAnsi::State Next = TTermAnsi::State::Normal;
};

using State = TTermAnsi::State;
constexpr int StateCount = static_cast<int>(State::StringEsc) + 1;
using TransitionTable = std::array<std::array<Transition, ClassCount>, StateCount>;

constexpr TransitionTable MakeTable() {
  TransitionTable t{};
  auto set = [&t](State s, ByteClass from, ByteClass to, Action a, State next) {
    for (int k = static_cast<int>(from); k <= static_cast<int>(to); ++k)
      t[static_cast<size_t>(s)][static_cast<size_t>(k)] = Transition{a, next};
  };
  auto one = [&set](State s, ByteClass k, Action a, State next) { set(s, k, k, a, next); };
  for (int i = 0; i < StateCount; ++i) {
    const State s = static_cast<State>(i);
    // A control inside a sequence acts and the sequence goes on; CAN and SUB end any
    // sequence; ESC starts a new one.
    set(s, ByteClass::Control, ByteClass::Bell, Action::Execute, s);
    one(s, ByteClass::Cancel, Action::Ignore, State::Normal);
    one(s, ByteClass::Escape, Action::Ignore, State::AfterEsc);
    // No sequence has a code page 437 character in it: one ends the sequence it
    // interrupts, which is dropped, and takes no cell itself.
    one(s, ByteClass::High, Action::Ignore, State::Normal);
  }

  set(State::Normal, ByteClass::Blank, ByteClass::High, Action::Print, State::Normal);

  // ESC + final byte: nothing the emulator knows; intermediates make it longer.
  set(State::AfterEsc, ByteClass::Blank, ByteClass::Intermediate, Action::Ignore,
      State::EscIntermediate);
  set(State::AfterEsc, ByteClass::Digit, ByteClass::Final, Action::Ignore, State::Normal);
  one(State::AfterEsc, ByteClass::OpenCsi, Action::StartCsi, State::CsiEntry);
  one(State::AfterEsc, ByteClass::OpenOsc, Action::Ignore, State::String);
  one(State::AfterEsc, ByteClass::OpenString, Action::Ignore, State::String);

  set(State::EscIntermediate, ByteClass::Blank, ByteClass::Intermediate, Action::Ignore,
      State::EscIntermediate);
  set(State::EscIntermediate, ByteClass::Digit, ByteClass::Final, Action::Ignore, State::Normal);

  for (State s : {State::CsiEntry, State::CsiParam}) {
    one(s, ByteClass::Digit, Action::Param, State::CsiParam);
    one(s, ByteClass::Semicolon, Action::Param, State::CsiParam);
    one(s, ByteClass::Question, Action::Param, State::CsiParam);
    one(s, ByteClass::Colon, Action::Ignore, State::CsiIgnore);
    one(s, ByteClass::Private, Action::Ignore, State::CsiIgnore);
    set(s, ByteClass::Blank, ByteClass::Intermediate, Action::Collect, State::CsiIntermediate);
    set(s, ByteClass::OpenCsi, ByteClass::Final, Action::DispatchCsi, State::Normal);
  }

  set(State::CsiIntermediate, ByteClass::Blank, ByteClass::Intermediate, Action::Collect,
      State::CsiIntermediate);
  set(State::CsiIntermediate, ByteClass::Digit, ByteClass::Question, Action::Ignore,
      State::CsiIgnore);
  set(State::CsiIntermediate, ByteClass::OpenCsi, ByteClass::Final, Action::DispatchCsi,
      State::Normal);

  set(State::CsiIgnore, ByteClass::Blank, ByteClass::Question, Action::Ignore, State::CsiIgnore);
  set(State::CsiIgnore, ByteClass::OpenCsi, ByteClass::Final, Action::Ignore, State::Normal);

  // A string's text, controls included, is dropped; BEL or ST ends it.
  set(State::String, ByteClass::Control, ByteClass::Control, Action::Ignore, State::String);
  one(State::String, ByteClass::Bell, Action::Ignore, State::Normal);
  set(State::String, ByteClass::Blank, ByteClass::High, Action::Ignore, State::String);
  one(State::String, ByteClass::Escape, Action::Ignore, State::StringEsc);

  set(State::StringEsc, ByteClass::Control, ByteClass::High, Action::StringEscape, State::Normal);
  return t;
}
constexpr TransitionTable Table = MakeTable();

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

namespace {

// The end of the run of bytes that take a cell from `at`: eight bytes at a time while
// none of them is a control (below 0x20) or DEL.
[[gnu::always_inline]] inline int32_t EndOfText(const uint8_t* data, int32_t at, int32_t count) {
#if defined(__SSE2__)
  while (at + 16 <= count) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const int stops = _mm_movemask_epi8(ControlByteMask(v));
    if (stops != 0) return at + std::countr_zero(static_cast<unsigned>(stops));
    at += 16;
  }
#endif
  constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;
  while (at + 8 <= count) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    const uint64_t below = (word - 0x20 * Ones) & ~word & Highs;
    const uint64_t del = word ^ (0x7F * Ones);
    if ((below | ((del - Ones) & ~del & Highs)) != 0) break;
    at += 8;
  }
  while (at < count && Classes[data[at]] >= ByteClass::Blank) ++at;
  return at;
}

// The first byte from `at` that ends or interrupts a control string (BEL, CAN, SUB, ESC),
// or `count`.
int32_t EndOfString(const uint8_t* data, int32_t at, int32_t count) {
#if defined(__SSE2__)
  while (at + 16 <= count) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // CAN and SUB differ in one bit (0x18, 0x1A), so one comparison finds both.
    const __m128i ends =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x07)),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B))),
                     _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x1A)));
    const int stops = _mm_movemask_epi8(ends);
    if (stops != 0) return at + std::countr_zero(static_cast<unsigned>(stops));
    at += 16;
  }
#endif
  while (at < count) {
    const uint8_t b = data[at];
    if (b == 0x07 || b == 0x18 || b == 0x1A || b == 0x1B) break;
    ++at;
  }
  return at;
}

bool IsParamByte(uint8_t b) {
  return (b >= '0' && b <= '9') || b == ';' || b == '?';
}

}  // namespace

void TTermAnsi::ProcessBuf(const uint8_t* data, int32_t count) {
  ProcessBlock(data, count, Feed::Buf);
}

void TTermAnsi::ProcessChars(const uint8_t* data, int32_t count) {
  ProcessBlock(data, count, Feed::Char);
}

void TTermAnsi::ProcessBlock(const uint8_t* data, int32_t count, Feed feed) {
  // One write for the whole block (or one per full output buffer), not one per cursor
  // move or line feed.
  TOutput::THeldFlush hold(Console);
  if (feed == Feed::Buf)
    ProcessBlockAs<Feed::Buf>(data, count);
  else
    ProcessBlockAs<Feed::Char>(data, count);
}

template <TTermAnsi::Feed feed>
void TTermAnsi::ProcessBlockAs(const uint8_t* data, int32_t count) {
  int32_t i = 0;
  while (i < count) {
    const int32_t next = TakeWhole<feed>(data, i, count);
    if (next > i) {
      i = next;
    } else {
      Step(data[i++], feed);
    }
    // Byte by byte, a line feed looks at the byte before it.
    if (feed == Feed::Char) PrevByte = data[i - 1];
  }
}

template <TTermAnsi::Feed feed>
inline int32_t TTermAnsi::TakeWhole(const uint8_t* data, int32_t i, int32_t count) {
  const uint8_t b = data[i];
  if (Current != State::Normal) {
    // The parameters of a sequence, up to the byte that is none.
    if ((Current != State::CsiParam && Current != State::CsiEntry) || !IsParamByte(b)) return i;
    Current = State::CsiParam;
    do AddParam(data[i++]);
    while (i < count && IsParamByte(data[i]));
    return i;
  }
  if (Classes[b] >= ByteClass::Blank) {
    // Text comes in runs; the console draws a run in one step, a short one found and drawn
    // at once.
    const int32_t n = i + 16 <= count ? Console.DrawShortRun(data + i) : 0;
    if (n > 0) return i + n;
    const int32_t end = EndOfText(data, i + 1, count);
    Console.WriteRun(data + i, end - i, TOutput::C1Bytes::Replace);
    return end;
  }
  if (b != 0x1B) {
    // The table's own action, without the way through it (with the byte known, so
    // only its case of the action is compiled in).
    if (b == 13) {
      Execute(13, feed);
      return i + 1;
    }
    if (b == 10 && feed == Feed::Buf) {
      Execute(10, feed);
      return i + 1;
    }
    return i;
  }
  if (i + 4 <= count) {
    // The commonest sequence of all, the reset to the default colours ("ESC [ 0 m" or
    // "ESC [ m"), read from one word.
    uint32_t word;
    std::memcpy(&word, data + i, 4);
    constexpr uint32_t ResetByZero = 0x6D305B1BU, Reset = 0x6D5B1BU;
    if (word == ResetByZero || (word & 0xFFFFFFU) == Reset) {
      SetColours(nullptr, 0);
      return i + (word == ResetByZero ? 4 : 3);
    }
  }
  if (i + 1 >= count) return i;
  const ByteClass next = Classes[data[i + 1]];
  if (next == ByteClass::OpenCsi) {
    const int32_t from = i + 2;
#if defined(__SSE2__)
    // The usual sequence: a parameter text of at most 15 bytes, its end found 16 bytes
    // at a time.
    if (from + 16 <= count) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
      const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      const __m128i params =
          _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('?'))));
      const int length =
          std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(params)) | 0x10000U);
      // (Its final byte is then within the 16.)
      const uint8_t final = length < 16 ? data[from + length] : 0;
      if (Classes[final] >= ByteClass::OpenCsi && Classes[final] <= ByteClass::Final) {
        ActOnCsi(final, ReadNumbers(data + from, length), data + from, length, feed);
        return from + length + 1;
      }
    }
#endif
    return WholeCsi(data, from, count, feed);
  }
  if (next == ByteClass::OpenOsc || next == ByteClass::OpenString) {
    // A control string (a window title, most often): its text does nothing, so it is
    // passed over up to the first byte that ends or interrupts it, which the table then
    // takes.
    Current = State::String;
    return EndOfString(data, i + 2, count);
  }
  if (next == ByteClass::Intermediate && i + 2 < count && data[i + 2] >= 0x30 &&
      data[i + 2] <= 0x7E)
    // A charset selection and the like, ESC + intermediate + final: dropped whole.
    return i + 3;
  return i;
}

inline int TTermAnsi::ReadNumbers(const uint8_t* text, int length) {
  // Without a branch on what each byte is, as digits and separators alternate in no
  // order a predictor could learn: every byte stores the number so far, a separator
  // keeps it and starts the next.
  int values = 0;
  int number = 0;
  for (const uint8_t* p = text; p < text + length; ++p) {
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    const bool separator = digit > 9;
    Values[values] = static_cast<uint16_t>(number);
    values += separator ? 1 : 0;
    number = separator ? 0 : std::min(number * 10 + static_cast<int>(digit), MaxParamValue);
  }
  // The last number, unless a separator ended the text (or there is none).
  if (length > 0 && static_cast<unsigned>(text[length - 1]) - '0' <= 9)
    Values[values++] = static_cast<uint16_t>(number);
  return values;
}

int32_t TTermAnsi::WholeCsi(const uint8_t* data, int32_t from, int32_t count, Feed feed) {
  // Only a sequence without intermediates, private markers or controls in it, whose
  // final byte lies within the block.
  const int32_t limit = std::min(count, from + WholeCsiLongest);
  int32_t j = from;
  while (j < limit && IsParamByte(data[j])) ++j;
  if (j == limit) return from - 2;
  const uint8_t final = data[j];
  if (Classes[final] < ByteClass::OpenCsi || Classes[final] > ByteClass::Final) return from - 2;
  ActOnCsi(final, ReadNumbers(data + from, j - from), data + from, j - from, feed);
  return j + 1;
}

inline void TTermAnsi::ActOnCsi(uint8_t final, int values, const uint8_t* text, int length,
                                Feed feed) {
  if (final == 'm') {
    // The most common of all, straight to its action: it reads nothing but the numbers.
    SetColours(Values, values);
    return;
  }
  ValueCount = values;
  ParamRead = 0;
  ParamLen = length;
  Number = 0;
  NumberOpen = false;
  QuestionFirst = length > 0 && text[0] == '?';
  Intermediates = 0;
  OnlyBlank = true;
  DispatchCsi(final, feed);
}

void TTermAnsi::Step(uint8_t b, Feed feed) {
  const Transition t = Table[static_cast<size_t>(Current)][static_cast<size_t>(Classes[b])];
  Current = t.Next;
  switch (t.Do) {
    case Action::Ignore:
      break;
    case Action::Print:
      Console.WriteRun(&b, 1, TOutput::C1Bytes::Replace);
      break;
    case Action::Execute:
      Execute(b, feed);
      break;
    case Action::StartCsi:
      StartSequence();
      break;
    case Action::Param:
      AddParam(b);
      break;
    case Action::Collect:
      if (Intermediates < 255) ++Intermediates;
      OnlyBlank = OnlyBlank && b == ' ';
      break;
    case Action::DispatchCsi:
      DispatchCsi(b, feed);
      break;
    case Action::StringEscape:
      // ESC "\" is the string terminator; ESC and anything else is a new sequence.
      if (b != '\\') {
        Current = State::AfterEsc;
        Step(b, feed);
      }
      break;
  }
}

inline void TTermAnsi::Execute(uint8_t b, Feed feed) {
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
    case 127:
      // DEL: a terminal shows nothing for it, so it takes no cell.
      break;
    case 10:
      if (feed == Feed::Char && PrevByte != 13) Console.CarriageReturn();
      Console.LineFeed();
      break;
    case 13:
      Console.CarriageReturn();
      break;
    case 12:
      Console.ClearScreen();
      break;
    case 14:
    case 15:
      Console.WriteChar('X');
      break;
    default:
      // BS acts; every other code without an action here is drawn as its glyph, as
      // BBS art expects (the console sends what its terminal can show in that cell).
      Console.WriteChar(b);
      break;
  }
}

void TTermAnsi::StartSequence() {
  ParamLen = ParamRead = ValueCount = Number = 0;
  NumberOpen = QuestionFirst = false;
  Intermediates = 0;
  OnlyBlank = true;
}

inline void TTermAnsi::DispatchCsi(uint8_t final, Feed feed) {
  EndParams();
  if (Intermediates > 0) {
    // Only a byte-by-byte reader passes "\e[a;b D" on; a block drops it whole, and no
    // other sequence with intermediates does anything.
    if (Intermediates == 1 && OnlyBlank && final == 'D' && feed == Feed::Char) PassBlankD();
    return;
  }
  switch (final) {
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
      PassMode(final);
      break;
    case 'm':  // SGR – Select Graphic Rendition
      SetColours(Values + ParamRead, ValueCount - ParamRead);
      ParamRead = ValueCount;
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
}

void TTermAnsi::AddParam(uint8_t b) {
  if (ParamLen >= MaxParams) return;
  if (ParamLen++ == 0) QuestionFirst = b == '?';
  if (b >= '0' && b <= '9') {
    Number = std::min(Number * 10 + (b - '0'), MaxParamValue);
    NumberOpen = true;
    return;
  }
  Values[ValueCount++] = static_cast<uint16_t>(Number);
  Number = 0;
  NumberOpen = false;
}

void TTermAnsi::EndParams() {
  if (NumberOpen) Values[ValueCount++] = static_cast<uint16_t>(Number);
  NumberOpen = false;
  Number = 0;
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
  // Only cursor visibility reaches the terminal, and the end of the session shows the
  // cursor again. Every other mode would change what the terminal does behind the
  // mirror's back (insert, origin, wrap, reverse screen) or what the sysop's keyboard
  // sends (keyboard lock, local echo, key repeat, bracketed paste, focus and mouse
  // reports), so a caller's ANSI text could reach into the sysop's terminal.
  if (!SwitchesCursor(QuestionFirst, ValueCount)) return;
  ModesPassed = true;
  Console.BufAddStr(final == 'h' ? "\x1b[?25h" : "\x1b[?25l");
}

bool TTermAnsi::SwitchesCursor(bool question, int values) const {
  // A private mode list starts with the '?', read as an empty first number.
  if (!question) return false;
  for (int k = 1; k < values; ++k)
    if (Values[k] == 25) return true;
  return false;
}

void TTermAnsi::PassBlankD() {
  const int first = PopParam();
  const int second = PopParam();
  Console.BufAddStr("\x1b[" + std::to_string(first) + ";" + std::to_string(second) + " D");
}

inline void TTermAnsi::SetColours(const uint16_t* p, int count) {
  // Held in a register: the stores into the console's buffer could otherwise be taken to
  // change it.
  TOutput& console = Console;
  // No number at all: "ESC [ m" (every parameter text gives at least one).
  if (count == 0) {
    console.SetTextAttr(7);
    return;
  }
  // One change of attribute per parameter, each through the console, so the colour
  // sequences sent are the console's own.
  const uint16_t* const end = p + count;
  uint8_t a = console.TextAttr;
  while (p < end) {
    const unsigned v = *p++;
    if (v - 30 < 8) {
      a = static_cast<uint8_t>((a & 0xF8) | PcAnsiColour[v - 30]);
    } else if (v - 40 < 8) {
      a = static_cast<uint8_t>((a & 0x8F) | (PcAnsiColour[v - 40] << 4));
    } else if (v <= 1) {
      // The default attribute, or bright foreground: the most common after the colours.
      a = v == 0 ? uint8_t{7} : static_cast<uint8_t>(a | 0x08);
    } else if (v == 5) {
      a = static_cast<uint8_t>(a | 0x80);
    } else if (v == 7) {
      const uint8_t fg = a & 0x07;
      const uint8_t bg = (a >> 4) & 0x07;
      a = static_cast<uint8_t>((a & 0x80) | (fg << 4) | bg);
    } else {
      if (v == 38 || v == 48) {
        // An indexed (5;n) or direct (2;r;g;b) colour is one unit, ignored as a whole;
        // its numbers must not be read as blink or colours of their own.
        const unsigned kind = p < end ? *p++ : 0;
        const long numbers = kind == 5 ? 1 : kind == 2 ? 3 : 0;
        p += std::min(numbers, static_cast<long>(end - p));
      }
      continue;
    }
    console.SetTextAttr(a);
  }
}

void TTermAnsi::ReportCursor() {
  if (Reply == nullptr) return;
  Reply->BufWriteStr("\x1b[" + std::to_string(Console.CursorY) + ";" +
                     std::to_string(Console.CursorX) + "R");
  Reply->FlushBuffer();
}

}  // namespace warden
