#pragma once
// A one-line editor on the console: a field of a given width holding a text that may be
// longer and scrolls sideways; always inserts; filters typed bytes by mode.
#include <cstdint>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/output.h"

namespace warden {

// What `EditText` accepts.
namespace InputMode {
inline constexpr uint8_t Number = 0;  // digits and "-"
inline constexpr uint8_t Text = 1;    // bytes 32-254
inline constexpr uint8_t Upper = 2;   // bytes 32-254, stored in upper case
inline constexpr uint8_t Date = 3;    // digits, with "/" added as MM/DD/YY
}  // namespace InputMode

// The line editor's state: the text, the cursor's place in it (1 .. length + 1), the first
// byte shown and the cursor's column in the field; Column == Position - FirstShown + 1.
struct TLineEdit {
  std::string Text;
  int Position = 1;
  int FirstShown = 1;
  int Column = 1;
};

// The field a line is edited in and how it looks.
struct TLineField {
  int X = 1;
  int Y = 1;
  int Width = 1;
  int MaxLength = 255;
  uint8_t Mode = InputMode::Text;
  uint8_t EditAttr = 31;
  uint8_t PadChar = 176;
  uint8_t PadAttr = 23;
  bool Masked = false;
  // The terminal takes UTF-8: what is drawn of the text keeps only its printable bytes.
  bool Utf8 = false;
  std::string ExitKeys = "\r";
  std::string ExitExtKeys;
};

// One thing to draw on the field's line: `Text` in `Attr` from column `X`, or only the
// cursor put at `X`.
struct TLineDraw {
  int X = 1;
  uint8_t Attr = 0;
  std::string Text;
  bool CursorOnly = false;
  bool operator==(const TLineDraw&) const = default;
};

// What a step of the line editor comes to: the new state, what to draw (in order), and the
// key that ended the edit (0 while it goes on).
struct TLineStep {
  TLineEdit State;
  std::vector<TLineDraw> Draws;
  uint8_t ExitCode = 0;
};

// The editor's opening on `start` (cut to 255 bytes): the cursor after its end, and the
// whole field drawn.
TLineStep StartLineEdit(const TLineField& field, const std::string& start);
// One key: `key`, or 0 and the scan code of an extended key. Decides and draws nothing
// itself; the editor's loop reads the key and does the drawing.
TLineStep LineEditStep(const TLineField& field, TLineEdit state, uint8_t key, uint8_t scan);

// Decimal with an optional leading "-"; anything else is no number. Saturates far
// outside the 32-bit range so that clamping still gives the nearer bound.
bool ParseDecimal(const std::string& text, int64_t& value);

class TMenuInput {
 public:
  // Reads the console's keyboard.
  explicit TMenuInput(TOutput& console);
  ~TMenuInput() = default;
  TMenuInput(const TMenuInput&) = delete;
  TMenuInput& operator=(const TMenuInput&) = delete;

  // Edits `start` in a field of `width` columns at (x, y), keeping at most `maxLength`
  // bytes, until an exit key; sets `ExitCode` and `Changed` and returns the text.
  std::string EditText(int x, int y, int width, int maxLength, uint8_t mode,
                       const std::string& start);
  // One key from the console's keyboard.
  uint8_t ReadKey();

  TOutput& Console;
  // The console's keyboard.
  TInput& Keyboard;
  std::string ExitExtKeys;
  std::string ExitKeys = "\r";
  uint8_t ExitCode = 0;
  uint8_t EditAttr = 31;
  uint8_t PadChar = 176;
  uint8_t PadAttr = 23;
  bool Changed = false;
  bool Masked = false;

 private:
  void Draw(const TLineField& field, const std::vector<TLineDraw>& draws);
};

}  // namespace warden
