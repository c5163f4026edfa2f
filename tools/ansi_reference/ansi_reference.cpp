/*
 * Turns a stream of bytes into a grid of coloured character cells and gives its rows back as
 * UTF-8. Feed runs a small state machine: plain bytes go to Put, control bytes move the cursor,
 * and an escape sequence gathers its parameters until a final byte hands them to Sequence. Parser
 * state, cursor and current attribute live in the Screen, so a sequence may be split between two
 * Feed calls. Each cursor move keeps X and Y inside the grid, which the unchecked cell indexing
 * relies on.
 */
#include "ansi_reference.h"

#include <algorithm>

namespace ansiref {
namespace {

// Indexed by the byte itself; with 256 entries no uint8_t can run past the end. Every entry lies
// below U+10000, so three UTF-8 bytes are enough in Utf8.
const char32_t Table[256] = {
    U' ',      U'☺', U'☻',  U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○',  U'◙', U'♂', U'♀', U'♪', U'♫',
    U'☼',      U'►', U'◄',  U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑',  U'↓', U'→', U'←', U'∟', U'↔',
    U'▲',      U'▼', U' ',  U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',',
    U'-',      U'.', U'/',  U'0', U'1', U'2', U'3', U'4', U'5', U'6',  U'7', U'8', U'9', U':', U';',
    U'<',      U'=', U'>',  U'?', U'@', U'A', U'B', U'C', U'D', U'E',  U'F', U'G', U'H', U'I', U'J',
    U'K',      U'L', U'M',  U'N', U'O', U'P', U'Q', U'R', U'S', U'T',  U'U', U'V', U'W', U'X', U'Y',
    U'Z',      U'[', U'\\', U']', U'^', U'_', U'`', U'a', U'b', U'c',  U'd', U'e', U'f', U'g', U'h',
    U'i',      U'j', U'k',  U'l', U'm', U'n', U'o', U'p', U'q', U'r',  U's', U't', U'u', U'v', U'w',
    U'x',      U'y', U'z',  U'{', U'|', U'}', U'~', U'⌂', U'Ç', U'ü',  U'é', U'â', U'ä', U'à', U'å',
    U'ç',      U'ê', U'ë',  U'è', U'ï', U'î', U'ì', U'Ä', U'Å', U'É',  U'æ', U'Æ', U'ô', U'ö', U'ò',
    U'û',      U'ù', U'ÿ',  U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',  U'á', U'í', U'ó', U'ú', U'ñ',
    U'Ñ',      U'ª', U'º',  U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«',  U'»', U'░', U'▒', U'▓', U'│',
    U'┤',      U'╡', U'╢',  U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜',  U'╛', U'┐', U'└', U'┴', U'┬',
    U'├',      U'─', U'┼',  U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠',  U'═', U'╬', U'╧', U'╨', U'╤',
    U'╥',      U'╙', U'╘',  U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█',  U'▄', U'▌', U'▐', U'▀', U'α',
    U'ß',      U'Γ', U'π',  U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω',  U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡',      U'±', U'≥',  U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙',  U'·', U'√', U'ⁿ', U'²', U'■',
    U'\u00a0',
};

// ANSI colour number to PC colour number.
const uint8_t Pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

char32_t Cp437(uint8_t b) {
  return Table[b];
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // For example U+2588 becomes E2 96 88. There is no four-byte form, so c must stay below
    // 0x10000.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Both sizes must be at least 1, as Put writes to cell 0 without a check.
Screen::Screen(int columns, int rows)
    : Columns(columns), Height(rows), Cells(static_cast<size_t>(columns * rows)) {}

std::string Screen::Text(int y) const {
  std::string s;
  // Ends at -1 for a blank row, which gives an empty string. Only the glyph counts, so trailing
  // spaces with a coloured background go too, while the no-break space of byte 255 stays.
  int last = Columns - 1;
  while (last >= 0 && At(last, y).Glyph == U' ') --last;
  for (int x = 0; x <= last; ++x) s += Utf8(At(x, y).Glyph);
  return s;
}

void Screen::Feed(const std::string& bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Nothing leaves Done, so later Feed calls are ignored as well.
    if (Mode == Done) return;
    if (Mode == Esc) {
      // A byte other than '[' is dropped together with the ESC.
      Mode = b == '[' ? Csi : Text_;
      Params.clear();
      continue;
    }
    if (Mode == Csi) {
      if ((b >= '0' && b <= '9') || b == ';' || b == '?' || b == '=') {
        Params += static_cast<char>(b);
      } else {
        Mode = Text_;
        Sequence(static_cast<char>(b));
      }
      continue;
    }
    switch (b) {
      case 0:
      case 7:
        break;
      case 0x1A:
        Mode = Done;
        break;
      case 0x1B:
        Mode = Esc;
        break;
      case '\r':
        X = 0;
        break;
      case '\n':
        NewLine();
        break;
      case '\b':
        if (X > 0) --X;
        break;
      case '\t':
        // Column 3 goes to 8; column 77 would go to 80 and is held at 79, so a tab never wraps.
        X = std::min(Columns - 1, (X / 8 + 1) * 8);
        break;
      default:
        Put(b);
        break;
    }
  }
}

void Screen::Put(uint8_t b) {
  Cells[static_cast<size_t>(Y * Columns + X)] = Cell{Cp437(b), Attr};
  // Wrapping at once means that a full row followed by CR LF leaves an empty row below it.
  if (++X == Columns) {
    X = 0;
    NewLine();
  }
}

// Leaves X alone, so a bare LF keeps its column.
void Screen::NewLine() {
  if (Y + 1 < Height) {
    ++Y;
    return;
  }
  // Dropping the top row moves the others up, and resize appends default cells, not ones in the
  // current Attr as Erase writes.
  Cells.erase(Cells.begin(), Cells.begin() + Columns);
  Cells.resize(static_cast<size_t>(Columns * Height));
}

void Screen::Erase(int from, int to) {
  for (int i = from; i < to; ++i) Cells[static_cast<size_t>(i)] = Cell{U' ', Attr};
}

void Screen::Sequence(char final) {
  // The numbers between the ';', each at most 9999 (larger ones mean as far as possible).
  std::vector<int> n(1, 0);
  for (size_t i = (!Params.empty() && (Params[0] == '?' || Params[0] == '=')) ? 1 : 0;
       i < Params.size(); ++i) {
    // "1;;44" gives 1, 0, 44. The cap is applied at every digit, so the product cannot overflow.
    if (Params[i] == ';')
      n.push_back(0);
    else if (Params[i] >= '0' && Params[i] <= '9')
      n.back() = std::min(9999, n.back() * 10 + (Params[i] - '0'));
  }
  // A missing or zero parameter takes the default: both "A" and "0A" move up one row.
  auto arg = [&n](size_t i, int otherwise) { return i < n.size() && n[i] > 0 ? n[i] : otherwise; };
  switch (final) {
    case 'A':
      Y = std::max(0, Y - arg(0, 1));
      break;
    case 'B':
      Y = std::min(Height - 1, Y + arg(0, 1));
      break;
    case 'C':
      X = std::min(Columns - 1, X + arg(0, 1));
      break;
    case 'D':
      X = std::max(0, X - arg(0, 1));
      break;
    case 'H':
    case 'f':
      // Parameters count from 1: "5;100H" on 80 columns gives Y 4 and X 79.
      Y = std::min(Height, arg(0, 1)) - 1;
      X = std::min(Columns, arg(1, 1)) - 1;
      break;
    case 'J':
      // Clears everything whatever the parameter.
      Erase(0, Columns * Height);
      X = Y = 0;
      break;
    case 'K':
      Erase(Y * Columns + X, (Y + 1) * Columns);
      break;
    case 's':
      SavedX = X;
      SavedY = Y;
      break;
    case 'u':
      X = SavedX;
      Y = SavedY;
      break;
    case 'm':
      // Applied left to right, each on the result of the last: from 7, "1;33;44" gives 0x0F, 0x0E,
      // 0x1E. The colour masks keep the bold and blink bits, and an empty list holds one 0, so a
      // bare "m" resets.
      for (int v : n) {
        if (v == 0)
          Attr = 7;
        else if (v == 1)
          Attr |= 8;
        else if (v == 5)
          Attr |= 0x80;
        else if (v == 7)
          Attr = static_cast<uint8_t>((Attr & 0x80) | (Attr & 7) << 4 | (Attr >> 4 & 7));
        else if (v >= 30 && v <= 37)
          Attr = static_cast<uint8_t>((Attr & 0xF8) | Pc[v - 30]);
        else if (v >= 40 && v <= 47)
          Attr = static_cast<uint8_t>((Attr & 0x8F) | Pc[v - 40] << 4);
      }
      break;
    default:
      break;
  }
}

}  // namespace ansiref
