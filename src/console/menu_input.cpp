#include "console/menu_input.h"

#include <algorithm>

#include "console/safe_text.h"

namespace warden {

namespace {

constexpr int MaxText = 255;
constexpr uint8_t CtrlY = 25;

bool IsDigit(uint8_t b) {
  return b >= '0' && b <= '9';
}

// Decimal with an optional leading "-"; anything else is no number. Saturates far
// outside the 32-bit range so that clamping still gives the nearer bound.
bool ParseDecimal(const std::string& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (!IsDigit(b)) return false;
    if (v < (int64_t{1} << 40)) v = v * 10 + (b - '0');
  }
  value = negative ? -v : v;
  return true;
}

}  // namespace

TMenuInput::TMenuInput(TOutput& console) : Console(console), Keyboard(console.Keyboard()) {}

uint8_t TMenuInput::ReadKey() {
  return Keyboard.ReadKey();
}

bool TMenuInput::Accepts(uint8_t mode, uint8_t key) const {
  switch (mode) {
    case InputMode::Number:
      return IsDigit(key) || key == '-';
    case InputMode::Date:
      return IsDigit(key);
    default:
      return key >= 32 && key <= 254;
  }
}

std::string TMenuInput::Shown(size_t from, size_t count) const {
  if (from >= Text.size()) return {};
  std::string part = Text.substr(from, count);
  if (Masked) part.assign(part.size(), '*');
  // A text loaded from a file may hold control bytes the terminal would act on.
  return SafeText(part, Console.UTF8Mode);
}

void TMenuInput::PlaceCursor() {
  Console.CursorXY(FieldX + Column - 1, FieldY);
}

void TMenuInput::FullRedraw() {
  const std::string part =
      Shown(static_cast<size_t>(FirstShown - 1), static_cast<size_t>(FieldWidth));
  Console.WriteXY(FieldX, FieldY, EditAttr, part);
  const int pad = FieldWidth - static_cast<int>(part.size());
  if (pad > 0)
    Console.WriteXY(FieldX + static_cast<int>(part.size()), FieldY, PadAttr,
                    std::string(static_cast<size_t>(pad), static_cast<char>(PadChar)));
  PlaceCursor();
}

void TMenuInput::RedrawFromCursor() {
  // The cursor may stand one column past the field, where nothing of it is left to draw.
  const int room = FieldWidth - Column + 1;
  if (room > 0) {
    const std::string part = Shown(static_cast<size_t>(Position - 1), static_cast<size_t>(room));
    const int x = FieldX + Column - 1;
    Console.WriteXY(x, FieldY, EditAttr, part);
    const int pad = room - static_cast<int>(part.size());
    if (pad > 0)
      Console.WriteXY(x + static_cast<int>(part.size()), FieldY, PadAttr,
                      std::string(static_cast<size_t>(pad), static_cast<char>(PadChar)));
  }
  PlaceCursor();
}

void TMenuInput::ScrollLeft() {
  if (FirstShown <= 1) return;
  --FirstShown;
  Column = Position - FirstShown + 1;
  FullRedraw();
}

void TMenuInput::ScrollRight() {
  // Only the text's length bounds the scroll (typing never passes the maximum length): a
  // starting text longer than the maximum must still bring its end into view.
  if (FirstShown + 1 <= Length()) ++FirstShown;
  Column = Position - FirstShown + 1;
  FullRedraw();
}

// One position left inside a word move: scrolls the state only, the caller redraws.
void TMenuInput::StepLeft() {
  if (Position <= 1) return;
  if (Column == 1 && FirstShown > 1) --FirstShown;
  --Position;
  Column = Position - FirstShown + 1;
}

void TMenuInput::StepRight() {
  if (Position > Length()) return;
  if (Column >= FieldWidth && Position < Length()) ++FirstShown;
  ++Position;
  Column = Position - FirstShown + 1;
}

bool TMenuInput::BlankAt(int position) const {
  return position >= 1 && position <= Length() && Text[static_cast<size_t>(position - 1)] == ' ';
}

void TMenuInput::WordLeft() {
  if ((BlankAt(Position) && Position > 1) || BlankAt(Position - 1)) {
    StepLeft();
    while (Position > 1 && BlankAt(Position)) StepLeft();
  }
  while (Position > 1 && !BlankAt(Position)) StepLeft();
  // Stepping back onto the word scrolls a one-column field like any step right.
  if (Position > 1 && BlankAt(Position)) StepRight();
  FullRedraw();
}

void TMenuInput::WordRight() {
  const int first = FirstShown;
  do {
    StepRight();
  } while (Position <= Length() && !BlankAt(Position));
  if (Position <= Length()) StepRight();
  if (FirstShown != first)
    FullRedraw();
  else
    PlaceCursor();
}

void TMenuInput::Insert(uint8_t b) {
  if (Length() >= MaxLength) return;
  if (FieldWidth == 1) {
    // Scrolling a one-column field by one would put the cursor left of the field (or
    // leave it past the field on a byte); it shows the byte under the cursor instead, or
    // the last byte with the cursor after it.
    Text.insert(Text.begin() + (Position - 1), static_cast<char>(b));
    ++Position;
    FirstShown = std::min(Position, Length());
    Column = Position - FirstShown + 1;
    FullRedraw();
    return;
  }
  if (Column >= FieldWidth && FieldWidth != MaxLength) ScrollRight();
  Text.insert(Text.begin() + (Position - 1), static_cast<char>(b));
  if (Position < Length()) RedrawFromCursor();
  if (Column <= FieldWidth)
    Console.WriteXY(FieldX + Column - 1, FieldY, EditAttr,
                    std::string(1, Masked ? '*' : static_cast<char>(b)));
  ++Position;
  ++Column;
  PlaceCursor();
}

std::string TMenuInput::EditText(int x, int y, int width, int maxLength, uint8_t mode,
                                 const std::string& start) {
  FieldX = x;
  FieldY = y;
  FieldWidth = std::max(width, 1);
  MaxLength = std::clamp(maxLength, 0, MaxText);
  Changed = false;
  Text = start.substr(0, MaxText);
  Position = Length() + 1;
  FirstShown = std::max(Length() - FieldWidth + 1, 1);
  Column = Position - FirstShown + 1;

  Console.CursorXY(x, y);
  Console.SetTextAttr(EditAttr);
  FullRedraw();

  for (;;) {
    const uint8_t key = Keyboard.ReadKey();
    if (key == 0) {
      // The scan code of an extended key is queued with its 0; an empty queue means the
      // 0 stood for nothing (a cut-off sequence, or input that has ended).
      const uint8_t scan = Keyboard.PopKey();
      if (scan == 0) {
        if (!Keyboard.InputOpen) {
          ExitCode = Key::Escape;
          break;
        }
        continue;
      }
      bool done = false;
      switch (scan) {
        case Key::Left:
          if (Position == 1) break;
          if (Column == 1) ScrollLeft();
          --Position;
          --Column;
          PlaceCursor();
          break;
        case Key::Right:
          if (Position > Length()) break;
          if (Column == FieldWidth && Position < Length()) ScrollRight();
          ++Position;
          ++Column;
          PlaceCursor();
          break;
        case Key::Home:
          if (Position == 1) break;
          Position = FirstShown = Column = 1;
          FullRedraw();
          break;
        case Key::End:
          Position = Length() + 1;
          FirstShown = std::max(Length() - FieldWidth + 1, 1);
          Column = Position - FirstShown + 1;
          FullRedraw();
          break;
        case Key::Delete:
          if (Text.empty() || Position > Length()) break;
          Text.erase(static_cast<size_t>(Position - 1), 1);
          RedrawFromCursor();
          break;
        case Key::CtrlLeft:
          WordLeft();
          break;
        case Key::CtrlRight:
          WordRight();
          break;
        default:
          if (ExitExtKeys.find(static_cast<char>(scan)) != std::string::npos) {
            ExitCode = scan;
            done = true;
          }
          break;
      }
      if (done) break;
      continue;
    }
    if (key == Key::Backspace) {
      if (Position == 1) continue;
      --Position;
      Text.erase(static_cast<size_t>(Position - 1), 1);
      if (Column == 1) {
        ScrollLeft();
      } else {
        --Column;
      }
      RedrawFromCursor();
      continue;
    }
    if (key == CtrlY) {
      Text.clear();
      Position = FirstShown = Column = 1;
      FullRedraw();
      continue;
    }
    if (key < 32 || key == 255) {
      if (ExitKeys.find(static_cast<char>(key)) != std::string::npos) {
        ExitCode = key;
        break;
      }
      continue;
    }
    if (!Accepts(mode, key)) continue;
    if (mode == InputMode::Upper && key >= 'a' && key <= 'z') {
      Insert(static_cast<uint8_t>(key - 32));
    } else if (mode == InputMode::Date && (Position == 3 || Position == 6)) {
      Insert('/');
      Insert(key);
    } else if (mode == InputMode::Date && (Position == 2 || Position == 5)) {
      Insert(key);
      Insert('/');
    } else {
      Insert(key);
    }
  }
  Changed = Text != start;
  return Text;
}

int32_t TMenuInput::EditNumber(int x, int y, int width, int maxLength, int32_t minimum,
                               int32_t maximum, int32_t value) {
  const std::string text =
      EditText(x, y, width, maxLength, InputMode::Number, std::to_string(value));
  int64_t number = 0;
  if (!ParseDecimal(text, number)) number = 0;
  if (number < minimum) number = minimum;
  if (number > maximum) number = maximum;
  return static_cast<int32_t>(number);
}

}  // namespace warden
