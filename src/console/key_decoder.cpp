#include "console/key_decoder.h"

#include "console/cp437.h"
#include "console/key_codes.h"

namespace warden {
namespace {

constexpr uint8_t kEsc = 27;

// ALT + the key at position i of `kAltKeys` is scan code kAltCodes[i] (keyboard rows).
constexpr std::string_view kAltKeys = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
constexpr uint8_t kAltCodes[] = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31, 32,
                                 33,  34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49, 50,
                                 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131};
static_assert(sizeof(kAltCodes) == kAltKeys.size());

constexpr uint8_t kShiftF1 = 84, kShiftF3 = 86, kCtrlF1 = 94;
constexpr uint8_t kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137, kCtrlF12 = 138;

// The xterm modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4.
constexpr int kCtrlModifier = 5;

// Scan code of a CSI sequence without parameters ("ESC [ A"), 0 when it is no key.
uint8_t PlainCsiKey(uint8_t final) {
  // clang-format off
  switch (final) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'F': case 'K': return Key::End;
    case 'G': case 'U': return Key::PgDn;
    case 'H': return Key::Home;
    case 'I': case 'V': return Key::PgUp;
    case 'L': return Key::Insert;
    case 'W': return Key::F11;
    case 'X': return Key::F12;
    case 'Y': return kShiftF1;
    case 'Z': return kShiftF1 + 1;
    case 'i': return kShiftF11;
    case 'j': return kShiftF12;
    case 'u': return kCtrlF11;
    case 'v': return kCtrlF12;
    default: break;
  }
  // clang-format on
  // F2-F8, Shift-F3 to Shift-F10, Ctrl-F1 to Ctrl-F10 run in letter order.
  if (final >= 'N' && final <= 'T') return static_cast<uint8_t>(Key::F1 + 1 + (final - 'N'));
  if (final >= 'a' && final <= 'h') return static_cast<uint8_t>(kShiftF3 + (final - 'a'));
  if (final >= 'k' && final <= 't') return static_cast<uint8_t>(kCtrlF1 + (final - 'k'));
  return 0;
}

// Scan code of "ESC [ n ~", 0 when it is no key.
uint8_t TildeKey(int n) {
  // clang-format off
  switch (n) {
    case 1: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4: return Key::End;
    case 5: return Key::PgUp;
    case 6: return Key::PgDn;
    case 12: return Key::F1 + 1;
    case 15: return Key::F1 + 4;
    case 17: case 18: case 19: return static_cast<uint8_t>(Key::F1 + 5 + (n - 17));
    case 20: return Key::F1 + 8;
    case 21: return Key::F10;
    case 23: return Key::F11;
    case 24: return Key::F12;
    case 25: case 26: return static_cast<uint8_t>(kShiftF3 + (n - 25));
    case 28: case 29: return static_cast<uint8_t>(kShiftF3 + 2 + (n - 28));
    case 31: case 32: case 33: case 34: return static_cast<uint8_t>(kShiftF3 + 4 + (n - 31));
    default: return 0;
  }
  // clang-format on
}

// Scan code of "ESC [ 1 ; m X", the form a terminal sends for a key with modifiers, and
// of "ESC O X".
uint8_t ModifiedLetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return Key::Up;
    case 'B':
      return Key::Down;
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'F':
      return Key::End;
    case 'H':
      return Key::Home;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<uint8_t>(Key::F1 + (final - 'P'));
    default:
      return 0;
  }
}

// The Ctrl form of a key, or the key itself when it has none.
uint8_t WithCtrl(uint8_t scan) {
  switch (scan) {
    case Key::Left:
      return Key::CtrlLeft;
    case Key::Right:
      return Key::CtrlRight;
    case Key::Home:
      return Key::CtrlHome;
    case Key::End:
      return Key::CtrlEnd;
    case Key::PgUp:
      return Key::CtrlPgUp;
    case Key::PgDn:
      return Key::CtrlPgDn;
    default:
      return scan;
  }
}

// Scan code for a mouse report's button byte, 0 when it is no key.
uint8_t MouseKey(uint8_t button) {
  // Bits 0-2 and 6 hold the button; the modifier bits and the +32 offset are masked off.
  switch (button & 71) {
    case 64:
      return Key::Up;
    case 65:
      return Key::Down;
    default:
      return 0;
  }
}

}  // namespace

void TKeyDecoder::Key(uint8_t b) {
  if (OutCount < kOutSize) Out[OutCount++] = static_cast<char>(b);
}

void TKeyDecoder::Ext(uint8_t scan) {
  // Both bytes or neither: a 0 without its scan code would turn the next key into one.
  if (kOutSize - OutCount < 2) return;
  Out[OutCount++] = 0;
  Out[OutCount++] = static_cast<char>(scan);
}

void TKeyDecoder::Enter(State next, int64_t nowMs) {
  Now = next;
  const int64_t window = WindowMs < 0 ? 0 : WindowMs;
  // Saturating: a time near the end of the clock must not wrap the deadline round.
  Deadline = nowMs > NoDeadline - 1 - window ? NoDeadline - 1 : nowMs + window;
}

int64_t TKeyDecoder::NextDeadline() const {
  return Now == State::Ground ? NoDeadline : Deadline;
}

void TKeyDecoder::Expire(int64_t nowMs) {
  if (Now != State::Ground && nowMs >= Deadline) Finish();
}

void TKeyDecoder::Finish() {
  // Only a lone ESC means something on its own; the start of any longer sequence is
  // dropped rather than delivered as stray keys.
  if (Now == State::Escape || (Now == State::Utf8 && EscBefore)) Key(kEsc);
  Now = State::Ground;
}

void TKeyDecoder::Feed(uint8_t b, int64_t nowMs) {
  if (Now != State::Ground && nowMs > Deadline) Finish();
  switch (Now) {
    case State::Ground:
      FeedGround(b, nowMs);
      return;
    case State::Escape:
      FeedEscape(b, nowMs);
      return;
    case State::Csi:
      FeedCsi(b, nowMs);
      return;
    case State::CsiBracket:
      // The Linux console's F1-F5: ESC "[[A" to ESC "[[E".
      if (b >= 'A' && b <= 'E') Ext(static_cast<uint8_t>(Key::F1 + (b - 'A')));
      Now = State::Ground;
      return;
    case State::Ss3: {
      Now = State::Ground;
      // The cursor keys in application mode and F1-F4.
      if (uint8_t scan = ModifiedLetterKey(b); scan != 0) Ext(scan);
      return;
    }
    case State::Mouse:
      // The report's three bytes (button, column + 32, line + 32) may be any value.
      Mouse[MouseCount++] = b;
      if (MouseCount < 3) {
        Enter(State::Mouse, nowMs);
        return;
      }
      Now = State::Ground;
      if (uint8_t scan = MouseKey(Mouse[0]); scan != 0) Ext(scan);
      return;
    case State::Utf8:
      FeedUtf8(b, nowMs);
      return;
  }
}

void TKeyDecoder::FeedGround(uint8_t b, int64_t nowMs) {
  if (b == kEsc) {
    Enter(State::Escape, nowMs);
  } else if (b == 127) {
    if (DelIsBackspace) {
      Key(Key::Backspace);
    } else {
      Ext(Key::Delete);
    }
  } else if (b == 0) {
    // NUL (Ctrl-Space) is no key: handed on, it would make the next key an extended one.
  } else if (b >= 0x80 && UTF8Mode) {
    EscBefore = false;
    (void)StartUtf8(b, nowMs);
  } else {
    Key(b);
  }
}

void TKeyDecoder::FeedEscape(uint8_t b, int64_t nowMs) {
  Now = State::Ground;
  if (auto pos = kAltKeys.find(static_cast<char>(b)); pos != kAltKeys.npos) {
    Ext(kAltCodes[pos]);
  } else if (b == '[') {
    ParamCount = 0;
    ParamsOverflow = false;
    HasIntermediate = false;
    Enter(State::Csi, nowMs);
  } else if (b == 'O') {
    Enter(State::Ss3, nowMs);
  } else if (b == 10) {
    // ESC before a line feed is dropped.
    Key(10);
  } else if (b == 0) {
    Key(kEsc);
  } else if (b >= 0x80 && UTF8Mode) {
    // ALT + a character: the character first, then ESC, as for any other byte.
    EscBefore = true;
    if (!StartUtf8(b, nowMs)) Key(kEsc);
  } else {
    // The byte comes out first, the ESC after it.
    Key(b);
    Key(kEsc);
  }
}

void TKeyDecoder::FeedCsi(uint8_t b, int64_t nowMs) {
  const bool first = ParamCount == 0 && !ParamsOverflow && !HasIntermediate;
  if (first && b == 'M') {
    MouseCount = 0;
    Enter(State::Mouse, nowMs);
  } else if (first && b == '[') {
    Enter(State::CsiBracket, nowMs);
  } else if (b >= 0x30 && b <= 0x3F) {
    // Parameter bytes: digits, ";", ":" and the private markers "<=>?".
    if (HasIntermediate || ParamCount == kMaxParams) {
      ParamsOverflow = true;
    } else {
      Params[ParamCount++] = static_cast<char>(b);
    }
    Enter(State::Csi, nowMs);
  } else if (b >= 0x20 && b <= 0x2F) {
    HasIntermediate = true;
    Enter(State::Csi, nowMs);
  } else if (b >= 0x40 && b <= 0x7E) {
    Now = State::Ground;
    DispatchCsi(b);
  } else {
    // A byte no sequence holds (a control, DEL, a high byte): the sequence is abandoned
    // and the byte is a key of its own; an ESC starts the next sequence.
    Now = State::Ground;
    FeedGround(b, nowMs);
  }
}

void TKeyDecoder::DispatchCsi(uint8_t final) {
  if (ParamsOverflow || HasIntermediate) return;
  if (ParamCount == 0) {
    if (uint8_t scan = PlainCsiKey(final); scan != 0) Ext(scan);
    return;
  }
  // Up to two numeric fields "n;m"; empty ones take their default (1).
  int fields[2] = {1, 1};
  int field = 0;
  bool digits = false;
  for (std::size_t i = 0; i < ParamCount; ++i) {
    const char c = Params[i];
    if (c == ';') {
      if (++field == 2) return;
      digits = false;
      continue;
    }
    if (c < '0' || c > '9') return;  // private markers and sub-parameters are no keys
    if (!digits) fields[field] = 0;
    digits = true;
    fields[field] = fields[field] * 10 + (c - '0');
    if (fields[field] > 999) return;
  }
  uint8_t scan = 0;
  if (final == '~') {
    scan = TildeKey(fields[0]);
  } else if (fields[0] == 1) {
    scan = ModifiedLetterKey(final);
  }
  if (scan == 0) return;
  // Ctrl gives the key's Ctrl form where it has one; every other modifier the plain key.
  Ext(fields[1] == kCtrlModifier ? WithCtrl(scan) : scan);
}

bool TKeyDecoder::StartUtf8(uint8_t b, int64_t nowMs) {
  if (b >= 0xC2 && b <= 0xDF) {
    Utf8Total = 2;
    CodePoint = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    Utf8Total = 3;
    CodePoint = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    Utf8Total = 4;
    CodePoint = b & 0x07;
  } else {
    return false;  // a continuation byte or a lead no character starts with
  }
  Utf8Left = Utf8Total - 1;
  Enter(State::Utf8, nowMs);
  return true;
}

void TKeyDecoder::FeedUtf8(uint8_t b, int64_t nowMs) {
  if ((b & 0xC0) != 0x80) {
    // The character is broken off; the byte starts afresh.
    Finish();
    FeedGround(b, nowMs);
    return;
  }
  CodePoint = (CodePoint << 6) | (b & 0x3F);
  if (--Utf8Left > 0) {
    Enter(State::Utf8, nowMs);
    return;
  }
  EndUtf8();
}

void TKeyDecoder::EndUtf8() {
  Now = State::Ground;
  // Overlong forms and surrogates are no characters.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = CodePoint >= kLeast[Utf8Total] && CodePoint <= 0x10FFFF &&
                     !(CodePoint >= 0xD800 && CodePoint <= 0xDFFF);
  if (valid) {
    if (int cp437 = Cp437FromUnicode(CodePoint); cp437 >= 0) Key(static_cast<uint8_t>(cp437));
  }
  if (EscBefore) Key(kEsc);
}

}  // namespace warden
