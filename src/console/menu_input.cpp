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

bool Accepts(uint8_t mode, uint8_t key) {
  switch (mode) {
    case InputMode::Number:
      return IsDigit(key) || key == '-';
    case InputMode::Date:
      return IsDigit(key);
    default:
      return key >= 32 && key <= 254;
  }
}

// The editing of one step: the state it changes and the draws it collects, in the order
// the keys' effects are drawn.
class TLineEditor {
 public:
  TLineEditor(const TLineField& field, TLineEdit state) : F(field), S(std::move(state)) {}

  TLineStep Done(uint8_t exitCode = 0) { return {std::move(S), std::move(Draws), exitCode}; }

  void Start(const std::string& start) {
    S.Text = start.substr(0, MaxText);
    ToEnd();
  }

  // Answers the exit code, 0 while the edit goes on.
  uint8_t OnKey(uint8_t key, uint8_t scan) {
    if (key == 0) return ExtendedKey(scan);
    if (key == Key::Backspace) {
      if (S.Position == 1) return 0;
      --S.Position;
      S.Text.erase(static_cast<size_t>(S.Position - 1), 1);
      if (S.Column == 1) {
        ScrollLeft();
      } else {
        --S.Column;
      }
      RedrawFromCursor();
      return 0;
    }
    if (key == CtrlY) {
      S.Text.clear();
      S.Position = S.FirstShown = S.Column = 1;
      FullRedraw();
      return 0;
    }
    if (key < 32 || key == 255)
      return F.ExitKeys.find(static_cast<char>(key)) != std::string::npos ? key : 0;
    if (!Accepts(F.Mode, key)) return 0;
    if (F.Mode == InputMode::Upper && key >= 'a' && key <= 'z') {
      Insert(static_cast<uint8_t>(key - 32));
    } else if (F.Mode == InputMode::Date && (S.Position == 3 || S.Position == 6)) {
      Insert('/');
      Insert(key);
    } else if (F.Mode == InputMode::Date && (S.Position == 2 || S.Position == 5)) {
      Insert(key);
      Insert('/');
    } else {
      Insert(key);
    }
    return 0;
  }

 private:
  uint8_t ExtendedKey(uint8_t scan) {
    switch (scan) {
      case Key::Left:
        if (S.Position == 1) break;
        if (S.Column == 1) ScrollLeft();
        --S.Position;
        --S.Column;
        PlaceCursor();
        break;
      case Key::Right:
        if (S.Position > Length()) break;
        if (S.Column == F.Width && S.Position < Length()) ScrollRight();
        ++S.Position;
        ++S.Column;
        PlaceCursor();
        break;
      case Key::Home:
        if (S.Position == 1) break;
        S.Position = S.FirstShown = S.Column = 1;
        FullRedraw();
        break;
      case Key::End:
        ToEnd();
        break;
      case Key::Delete:
        if (S.Text.empty() || S.Position > Length()) break;
        S.Text.erase(static_cast<size_t>(S.Position - 1), 1);
        RedrawFromCursor();
        break;
      case Key::CtrlLeft:
        WordLeft();
        break;
      case Key::CtrlRight:
        WordRight();
        break;
      default:
        if (scan != 0 && F.ExitExtKeys.find(static_cast<char>(scan)) != std::string::npos)
          return scan;
        break;
    }
    return 0;
  }

  int Length() const { return static_cast<int>(S.Text.size()); }

  // The cursor after the text's end, as much of the text before it shown as fits.
  void ToEnd() {
    S.Position = Length() + 1;
    S.FirstShown = std::max(Length() - F.Width + 1, 1);
    S.Column = S.Position - S.FirstShown + 1;
    FullRedraw();
  }

  std::string Shown(size_t from, size_t count) const {
    if (from >= S.Text.size()) return {};
    std::string part = S.Text.substr(from, count);
    if (F.Masked) part.assign(part.size(), '*');
    // A text loaded from a file may hold control bytes the terminal would act on.
    return SafeText(part, F.Utf8);
  }

  void Write(int x, uint8_t attr, std::string text) { Draws.push_back({x, attr, std::move(text)}); }

  void PlaceCursor() { Draws.push_back({F.X + S.Column - 1, 0, {}, true}); }

  void FullRedraw() {
    const std::string part =
        Shown(static_cast<size_t>(S.FirstShown - 1), static_cast<size_t>(F.Width));
    Write(F.X, F.EditAttr, part);
    const int pad = F.Width - static_cast<int>(part.size());
    if (pad > 0)
      Write(F.X + static_cast<int>(part.size()), F.PadAttr,
            std::string(static_cast<size_t>(pad), static_cast<char>(F.PadChar)));
    PlaceCursor();
  }

  void RedrawFromCursor() {
    // The cursor may stand one column past the field, where nothing of it is left to draw.
    const int room = F.Width - S.Column + 1;
    if (room > 0) {
      const std::string part =
          Shown(static_cast<size_t>(S.Position - 1), static_cast<size_t>(room));
      const int x = F.X + S.Column - 1;
      Write(x, F.EditAttr, part);
      const int pad = room - static_cast<int>(part.size());
      if (pad > 0)
        Write(x + static_cast<int>(part.size()), F.PadAttr,
              std::string(static_cast<size_t>(pad), static_cast<char>(F.PadChar)));
    }
    PlaceCursor();
  }

  void ScrollLeft() {
    if (S.FirstShown <= 1) return;
    --S.FirstShown;
    S.Column = S.Position - S.FirstShown + 1;
    FullRedraw();
  }

  void ScrollRight() {
    // Only the text's length bounds the scroll (typing never passes the maximum length): a
    // starting text longer than the maximum must still bring its end into view.
    if (S.FirstShown + 1 <= Length()) ++S.FirstShown;
    S.Column = S.Position - S.FirstShown + 1;
    FullRedraw();
  }

  // One position left inside a word move: scrolls the state only, the caller redraws.
  void StepLeft() {
    if (S.Position <= 1) return;
    if (S.Column == 1 && S.FirstShown > 1) --S.FirstShown;
    --S.Position;
    S.Column = S.Position - S.FirstShown + 1;
  }

  void StepRight() {
    if (S.Position > Length()) return;
    if (S.Column >= F.Width && S.Position < Length()) ++S.FirstShown;
    ++S.Position;
    S.Column = S.Position - S.FirstShown + 1;
  }

  bool BlankAt(int position) const {
    return position >= 1 && position <= Length() &&
           S.Text[static_cast<size_t>(position - 1)] == ' ';
  }

  void WordLeft() {
    if ((BlankAt(S.Position) && S.Position > 1) || BlankAt(S.Position - 1)) {
      StepLeft();
      while (S.Position > 1 && BlankAt(S.Position)) StepLeft();
    }
    while (S.Position > 1 && !BlankAt(S.Position)) StepLeft();
    // Stepping back onto the word scrolls a one-column field like any step right.
    if (S.Position > 1 && BlankAt(S.Position)) StepRight();
    FullRedraw();
  }

  void WordRight() {
    const int first = S.FirstShown;
    do {
      StepRight();
    } while (S.Position <= Length() && !BlankAt(S.Position));
    if (S.Position <= Length()) StepRight();
    if (S.FirstShown != first)
      FullRedraw();
    else
      PlaceCursor();
  }

  void Insert(uint8_t b) {
    if (Length() >= F.MaxLength) return;
    if (F.Width == 1) {
      // Scrolling a one-column field by one would put the cursor left of the field (or
      // leave it past the field on a byte); it shows the byte under the cursor instead, or
      // the last byte with the cursor after it.
      S.Text.insert(S.Text.begin() + (S.Position - 1), static_cast<char>(b));
      ++S.Position;
      S.FirstShown = std::min(S.Position, Length());
      S.Column = S.Position - S.FirstShown + 1;
      FullRedraw();
      return;
    }
    if (S.Column >= F.Width && F.Width != F.MaxLength) ScrollRight();
    S.Text.insert(S.Text.begin() + (S.Position - 1), static_cast<char>(b));
    if (S.Position < Length()) RedrawFromCursor();
    if (S.Column <= F.Width)
      Write(F.X + S.Column - 1, F.EditAttr, std::string(1, F.Masked ? '*' : static_cast<char>(b)));
    ++S.Position;
    ++S.Column;
    PlaceCursor();
  }

  const TLineField& F;
  TLineEdit S;
  std::vector<TLineDraw> Draws;
};

}  // namespace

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

TLineStep StartLineEdit(const TLineField& field, const std::string& start) {
  TLineEditor editor(field, TLineEdit{});
  editor.Start(start);
  return editor.Done();
}

TLineStep LineEditStep(const TLineField& field, TLineEdit state, uint8_t key, uint8_t scan) {
  TLineEditor editor(field, std::move(state));
  const uint8_t exitCode = editor.OnKey(key, scan);
  return editor.Done(exitCode);
}

TMenuInput::TMenuInput(TOutput& console) : Console(console), Keyboard(console.Keyboard()) {}

uint8_t TMenuInput::ReadKey() {
  return Keyboard.ReadKey();
}

void TMenuInput::Draw(const TLineField& field, const std::vector<TLineDraw>& draws) {
  for (const TLineDraw& d : draws) {
    if (d.CursorOnly)
      Console.CursorXY(d.X, field.Y);
    else
      Console.WriteXY(d.X, field.Y, d.Attr, d.Text);
  }
}

std::string TMenuInput::EditText(int x, int y, int width, int maxLength, uint8_t mode,
                                 const std::string& start) {
  TLineField field;
  field.X = x;
  field.Y = y;
  field.Width = std::max(width, 1);
  field.MaxLength = std::clamp(maxLength, 0, MaxText);
  field.Mode = mode;
  field.EditAttr = EditAttr;
  field.PadChar = PadChar;
  field.PadAttr = PadAttr;
  field.Masked = Masked;
  field.Utf8 = Console.UTF8Mode;
  field.ExitKeys = ExitKeys;
  field.ExitExtKeys = ExitExtKeys;
  Changed = false;

  Console.CursorXY(x, y);
  Console.SetTextAttr(EditAttr);
  TLineStep step = StartLineEdit(field, start);
  Draw(field, step.Draws);
  for (;;) {
    const uint8_t key = Keyboard.ReadKey();
    uint8_t scan = 0;
    if (key == 0) {
      // The scan code of an extended key is queued with its 0; an empty queue means the
      // 0 stood for nothing (a cut-off sequence, or input that has ended).
      scan = Keyboard.PopKey();
      if (scan == 0) {
        if (!Keyboard.InputOpen) {
          ExitCode = Key::Escape;
          break;
        }
        continue;
      }
    }
    step = LineEditStep(field, std::move(step.State), key, scan);
    Draw(field, step.Draws);
    if (step.ExitCode != 0) {
      ExitCode = step.ExitCode;
      break;
    }
  }
  Changed = step.State.Text != start;
  return step.State.Text;
}

}  // namespace warden
