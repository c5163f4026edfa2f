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

TTermAnsi::TTermAnsi(TOutput& console, TSocketBase* reply)
    : Console(console),
      Reply(reply),
      SgrCache(static_cast<TSgrEntry*>(std::calloc(size_t{1} << SgrCacheBits, sizeof(TSgrEntry)))) {
  static_assert(sizeof(TSgrEntry) == 64);
}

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
int32_t EndOfText(const uint8_t* data, int32_t at, int32_t count) {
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

// LeadingOnes + 16 - n: n bytes 0xFF, then zeros.
alignas(16) constexpr uint8_t LeadingOnes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsParamByte(uint8_t b) {
  return (b >= '0' && b <= '9') || b == ';' || b == '?';
}

#if defined(__SSE2__)
// The slot of a colour sequence's key from an attribute: the text's first eight bytes
// tell nearly all sequences apart, and the slot's own key the rest. The attribute comes
// in last, so the multiplication need not wait for the sequence before to be done.
size_t SgrSlot(__m128i key, uint8_t before, int bits) {
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(key));
  return static_cast<size_t>((low * 0xFF51AFD7ED558CCDULL) >> (64 - bits)) ^ before;
}

// The key of the text of `length` bytes (at most KeyText) at the start of `text`, from
// the attribute `before`: the text, zeros, a 1 in byte 14 and `before` in byte 15.
__m128i SgrKey(__m128i text, int length, uint8_t before) {
  const __m128i leading = _mm_and_si128(
      text, _mm_loadu_si128(reinterpret_cast<const __m128i*>(LeadingOnes + 16 - length)));
  return _mm_insert_epi16(leading, 1 | before << 8, 7);
}

// Whether a cache entry holds what the sequence with `key` did.
template <class Entry>
bool Holds(const Entry& e, __m128i key) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e.Key)),
                                          key)) == 0xFFFF;
}

// The bytes of the 16 at `text` before the first final byte (0x40-0x7E), or -1 when it
// is not within the first `longest` + 1 of them.
int TextBefore(__m128i text, int longest) {
  const __m128i offset = _mm_sub_epi8(text, _mm_set1_epi8(0x40));
  const unsigned finals = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(0x3E)), offset)));
  const unsigned within = finals & ((2u << longest) - 1);
  return within == 0 ? -1 : std::countr_zero(within);
}

// The parameter text's length when `text` starts a reset to the default attribute alone
// ("m", "0m" or "00m"), or -1.
int ResetLength(__m128i text) {
  const unsigned head = static_cast<unsigned>(_mm_cvtsi128_si32(text));
  if ((head & 0xFFFF) == ('0' | 'm' << 8)) return 1;
  if ((head & 0xFF) == 'm') return 0;
  if ((head & 0xFFFFFF) == ('0' | '0' << 8 | 'm' << 16)) return 2;
  return -1;
}

// The number of `digits` (0-4) decimal digits at `text` (4 bytes readable).
int ShortNumber(const uint8_t* text, int digits) {
  uint32_t word;
  std::memcpy(&word, text, 4);
  // The digits to the top of the word, the first the highest in value; the bytes below
  // them masked off.
  const uint32_t kept = static_cast<uint32_t>(0xFFFFFFFFULL << (32 - 8 * digits));
  uint32_t x = (static_cast<uint32_t>(uint64_t{word} << (32 - 8 * digits)) ^ 0x30303030U) & kept;
  x = (x * 10 + (x >> 8)) & 0x00FF00FFU;
  return static_cast<int>((x * 100 + (x >> 16)) & 0xFFFFU);
}

// Whether the parameter text starts "0;": a leading 0 puts the default attribute in force
// whatever was before, so the rest is looked up from there, and "0;..." needs one entry,
// not one per attribute before it.
bool Resets(__m128i text) {
  return (static_cast<unsigned>(_mm_cvtsi128_si32(text)) & 0xFFFF) == ('0' | ';' << 8);
}

// A bit for each of the 16 bytes that is a digit or ';' (0x30-0x3B but ':'): the bytes of
// a parameter text WholeCsi reads as numbers.
unsigned ParamBytes(__m128i text) {
  const __m128i offset = _mm_sub_epi8(text, _mm_set1_epi8(0x30));
  const __m128i inRange = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(11)), offset);
  const __m128i colon = _mm_cmpeq_epi8(text, _mm_set1_epi8(':'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(colon, inRange)));
}
#endif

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
  // Held in registers: the stores into the console's buffer could otherwise be taken to
  // change them.
  TOutput& console = Console;
#if defined(__SSE2__)
  TSgrEntry* const cache = SgrCache.get();
  // The last index from which a colour sequence is looked up: it needs 16 bytes after
  // its "ESC [", and the cache (without memory for it, every sequence is read through
  // WholeCsi).
  const int32_t lastWhole = cache != nullptr ? count - 18 : -1;
#endif
  int32_t i = 0;
  while (i < count) {
    uint8_t b = data[i];
    if (Current == State::Normal) [[likely]] {
      if (Classes[b] >= ByteClass::Blank) {
        // Text comes in runs; the console draws a run in one step, a short one found and
        // drawn at once.
        const int32_t n = i + 16 <= count ? console.DrawShortRun(data + i) : 0;
        if (n > 0) {
          i += n;
        } else {
          const int32_t end = EndOfText(data, i + 1, count);
          console.WriteRun(data + i, end - i, TOutput::C1Bytes::Replace);
          i = end;
        }
        if (feed == Feed::Char) PrevByte = data[i - 1];
        // A run ends at a control or at the end of the block.
        if (i == count) break;
        b = data[i];
      }
      if (b == 0x1B && i + 1 < count && data[i + 1] == '[') {
        // The usual sequence, whole in the block, in one step; the table takes any other.
        int32_t end = 0;
#if defined(__SSE2__)
        if (i <= lastWhole) {
          // A colour sequence sent before from the same attribute sends the same bytes
          // again, in line; any other goes the longer way.
          const int32_t from = i + 2;
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
          // The reset, half of all colour sequences from a shell, needs no lookup: it
          // sends the change to the default attribute, whatever was in force.
          if (const int reset = ResetLength(v); reset >= 0) {
            console.SetTextAttr(7);
            i = from + reset + 1;
            if (feed == Feed::Char) PrevByte = 'm';
            continue;
          }
          if (const int length = TextBefore(v, KeyText); length >= 0) {
            if (const uint8_t final = data[from + length]; final == 'm') {
              const bool resets = Resets(v);
              const uint8_t before = resets ? uint8_t{7} : console.TextAttr;
              const __m128i key = SgrKey(v, length, before);
              TSgrEntry& e = cache[SgrSlot(key, before, SgrCacheBits)];
              // Room for the reset and the recorded bytes, each copied whole.
              if (Holds(e, key) && console.RoomFor(16 + 64)) [[likely]] {
                if (resets) console.SetTextAttr(7);
                console.AddRecordedAttr(e.Out, e.Length, e.After);
                i = from + length + 1;
                if (feed == Feed::Char) PrevByte = final;
                continue;
              }
              end = RecordSgr(e, key, v, length, data, from, count, feed);
            } else if ((final == 'h' || final == 'l') && data[from] == '?') {
              // A private mode sends what it sent the last time (the cursor's sequence,
              // or nothing): a shell switches the cursor and bracketed paste with every
              // prompt. It is looked up by its text with the final byte; the attribute
              // plays no part, and colours' keys never hold a final byte.
              if (length < KeyText && console.RoomFor(64)) {
                const __m128i key = SgrKey(v, length + 1, 0);
                TSgrEntry& e = cache[SgrSlot(key, 0, SgrCacheBits)];
                if (Holds(e, key)) {
                  console.AddRecordedAttr(e.Out, e.Length, console.TextAttr);
                  if (e.Length > 0) ModesPassed = true;
                  i = from + length + 1;
                  if (feed == Feed::Char) PrevByte = final;
                  continue;
                }
                end = RecordThrough(e, key, data, from, from + length + 1, count, feed);
              }
            } else if (QuickCsi(v, data + from, length, final)) {
              i = from + length + 1;
              if (feed == Feed::Char) PrevByte = final;
              continue;
            }
          }
        }
#endif
        if (end == 0) end = WholeCsi(data, i + 2, count, feed);
        if (end > 0) {
          i = end;
        } else {
          StartSequence();
          Current = State::CsiEntry;
          i += 2;
        }
      } else if (b == 0x1B && i + 1 < count &&
                 (Classes[data[i + 1]] == ByteClass::OpenOsc ||
                  Classes[data[i + 1]] == ByteClass::OpenString)) {
        // A control string (a window title, most often): its text does nothing, so it is
        // passed over up to the first byte that ends or interrupts it, which the table
        // then takes.
        i = EndOfString(data, i + 2, count);
        Current = State::String;
      } else if (b == 0x1B && i + 2 < count && Classes[data[i + 1]] == ByteClass::Intermediate &&
                 data[i + 2] >= 0x30 && data[i + 2] <= 0x7E) {
        // A charset selection and the like, ESC + intermediate + final: dropped whole.
        i += 3;
      } else if (b == 13) {
        // What the table's Execute does for them, without the detour.
        console.CarriageReturn();
        ++i;
      } else if (b == 10 && feed == Feed::Buf) {
        console.LineFeed();
        ++i;
      } else {
        Step(data[i++], feed);
      }
    } else if ((Current == State::CsiParam || Current == State::CsiEntry) && IsParamByte(b)) {
      // The parameters of a sequence, up to the byte that is none.
      Current = State::CsiParam;
      do AddParam(data[i++]);
      while (i < count && IsParamByte(data[i]));
    } else {
      Step(data[i++], feed);
    }
    // Byte by byte, a line feed looks at the byte before it.
    if (feed == Feed::Char) PrevByte = data[i - 1];
  }
}

inline bool TTermAnsi::CursorCsi(uint8_t final, int first, int second) {
  switch (final) {
    case 'H':
    case 'f':
      MoveTo(first, second);
      return true;
    case 'A':
      MoveUp(Count(first));
      return true;
    case 'B':
      MoveDown(Count(first));
      return true;
    case 'C':
      MoveRight(Count(first));
      return true;
    case 'D':
      MoveLeft(Count(first));
      return true;
    case 'K':
      Console.ClearEOL();
      return true;
    case 's':
      SavedX = Console.CursorX;
      SavedY = Console.CursorY;
      return true;
    case 'u':
      Console.CursorXY(SavedX, SavedY);
      return true;
    default:
      return false;
  }
}

int32_t TTermAnsi::WholeCsi(const uint8_t* data, int32_t from, int32_t count, Feed feed) {
  // Parameters as AddParam reads them, into locals until the final byte shows that this
  // is a sequence without intermediates, private markers or controls in it.
  const int32_t limit = std::min(count, from + WholeCsiLongest);
  int32_t j = from;
  int values = 0;
  int number = 0;
  bool open = false;
  for (; j < limit; ++j) {
    const uint8_t b = data[j];
    const unsigned digit = static_cast<unsigned>(b) - '0';
    if (digit <= 9) {
      number = std::min(number * 10 + static_cast<int>(digit), MaxParamValue);
      open = true;
    } else if (b == ';' || b == '?') {
      Values[values++] = static_cast<uint16_t>(number);
      number = 0;
      open = false;
    } else {
      break;
    }
  }
  if (j == limit) return 0;
  const uint8_t final = data[j];
  if (Classes[final] < ByteClass::OpenCsi || Classes[final] > ByteClass::Final) return 0;
  if (open) Values[values++] = static_cast<uint16_t>(number);
  // The cursor moves, most common after the colours, act at once.
  if (CursorCsi(final, values > 0 ? Values[0] : 0, values > 1 ? Values[1] : 0)) return j + 1;
  switch (final) {
    case 'h':
    case 'l':
      // Modes, as PassMode takes them (hosts switch the cursor and bracketed paste with
      // every prompt), without the detour through the sequence's state.
      if (Console.RoomFor(8)) {
        if (SwitchesCursor(data[from] == '?', values)) {
          static constexpr char Show[8] = "\x1b[?25h", Hide[8] = "\x1b[?25l";
          ModesPassed = true;
          Console.AddShortBytes(final == 'h' ? Show : Hide, 6);
        }
        return j + 1;
      }
      break;
    default:
      break;
  }
  ValueCount = values;
  ParamRead = 0;
  ParamLen = j - from;
  Number = 0;
  NumberOpen = false;
  QuestionFirst = ParamLen > 0 && data[from] == '?';
  Intermediates = 0;
  OnlyBlank = true;
  DispatchCsi(final, feed);
  return j + 1;
}

#if defined(__SSE2__)
bool TTermAnsi::QuickCsi(__m128i v, const uint8_t* text, int length, uint8_t final) {
  if (final != 'H' && final != 'f' && (final < 'A' || final > 'D') && final != 'K' &&
      final != 's' && final != 'u')
    return false;
  // Digits and ';' alone, with the numbers that count of at most four digits: what
  // WholeCsi reads the same way, without its loop over the bytes.
  const unsigned within = (1U << length) - 1;
  if ((ParamBytes(v) & within) != within) return false;
  const unsigned semicolons =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')))) & within;
  const int firstLength = semicolons != 0 ? std::countr_zero(semicolons) : length;
  if (firstLength > 4) return false;
  int second = 0;
  if (final == 'H' || final == 'f') {
    // A position's two numbers; a third goes the longer way.
    if ((semicolons & (semicolons - 1)) != 0) return false;
    const int secondLength = semicolons != 0 ? length - firstLength - 1 : 0;
    if (secondLength > 4) return false;
    second = ShortNumber(text + firstLength + 1, secondLength);
  }
  return CursorCsi(final, ShortNumber(text, firstLength), second);
}

int32_t TTermAnsi::RecordSgr(TSgrEntry& e, __m128i key, __m128i v, int length, const uint8_t* data,
                             int32_t from, int32_t count, Feed feed) {
  // Digits and ';' alone before the 'm': any other sequence the table reads, or drops,
  // itself, and a "0;" in it must not act first.
  const unsigned within = (1U << length) - 1;
  if ((ParamBytes(v) & within) != within) return 0;
  // (If the rest is then read through WholeCsi, its 0 changes nothing again.)
  if (Resets(v)) Console.SetTextAttr(7);
  // Recorded only where no flush can come between the changes: at most eight of them,
  // 14 bytes each, every one built in place.
  if (!Console.RoomFor(8 * 14 + 16)) return 0;
  return RecordThrough(e, key, data, from, from + length + 1, count, feed);
}

int32_t TTermAnsi::RecordThrough(TSgrEntry& e, __m128i key, const uint8_t* data, int32_t from,
                                 int32_t end, int32_t count, Feed feed) {
  const uint16_t start = Console.PendingCount();
  const int32_t read = WholeCsi(data, from, count, feed);
  const int sent = Console.PendingCount() - start;
  // Kept only when WholeCsi read the very sequence of the key, and what it sent fits.
  if (read == end && sent <= static_cast<int>(sizeof e.Out)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e.Key), key);
    std::memcpy(e.Out, Console.PendingBytes() + start, static_cast<size_t>(sent));
    e.After = Console.TextAttr;
    e.Length = static_cast<uint8_t>(sent);
  }
  return read;
}
#endif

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

void TTermAnsi::Execute(uint8_t b, Feed feed) {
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
    default:
      // CR and BS act; every other code without an action here is drawn as its glyph, as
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

void TTermAnsi::DispatchCsi(uint8_t final, Feed feed) {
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

void TTermAnsi::SetColours() {
  if (ParamLen == 0) {
    Console.SetTextAttr(7);
    return;
  }
  // One change of attribute per parameter, each through the console, so the colour
  // sequences sent are the console's own.
  const uint16_t* p = Values + ParamRead;
  const uint16_t* const end = Values + ValueCount;
  uint8_t a = Console.TextAttr;
  while (p < end) {
    const unsigned v = *p++;
    if (v - 30 < 8) {
      a = static_cast<uint8_t>((a & 0xF8) | PcAnsiColour[v - 30]);
    } else if (v - 40 < 8) {
      a = static_cast<uint8_t>((a & 0x8F) | (PcAnsiColour[v - 40] << 4));
    } else if (v == 0) {
      a = 7;
    } else if (v == 1) {
      a = static_cast<uint8_t>(a | 0x08);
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
    Console.SetTextAttr(a);
  }
  ParamRead = ValueCount;
}

void TTermAnsi::ReportCursor() {
  if (Reply == nullptr) return;
  Reply->BufWriteStr("\x1b[" + std::to_string(Console.CursorY) + ";" +
                     std::to_string(Console.CursorX) + "R");
  Reply->FlushBuffer();
}

}  // namespace warden
