#pragma once
// A one-line editor on the console: a field of a given width holding a text that may be
// longer and scrolls sideways; always inserts; filters typed bytes by mode.
#include <cstdint>
#include <string>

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

class TMenuInput {
 public:
  // Creates the editor's own keyboard object.
  explicit TMenuInput(TOutput& console);
  ~TMenuInput() = default;
  TMenuInput(const TMenuInput&) = delete;
  TMenuInput& operator=(const TMenuInput&) = delete;

  // Edits `start` in a field of `width` columns at (x, y), keeping at most `maxLength`
  // bytes, until an exit key; sets `ExitCode` and `Changed` and returns the text.
  std::string EditText(int x, int y, int width, int maxLength, uint8_t mode,
                       const std::string& start);
  // EditText in number mode from `value`; the result read as decimal (0 when it is not
  // a number), then clamped to [minimum, maximum].
  int32_t EditNumber(int x, int y, int width, int maxLength, int32_t minimum, int32_t maximum,
                     int32_t value);
  // One key from the editor's keyboard object.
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
  bool Accepts(uint8_t mode, uint8_t key) const;
  void Insert(uint8_t b);
  void StepLeft();
  void StepRight();
  void ScrollLeft();
  void ScrollRight();
  void PlaceCursor();
  void FullRedraw();
  void RedrawFromCursor();
  void WordLeft();
  void WordRight();
  bool BlankAt(int position) const;
  std::string Shown(size_t from, size_t count) const;
  int Length() const { return static_cast<int>(Text.size()); }

  // Edit state: column == Position - FirstShown + 1 at all times.
  std::string Text;
  int Position = 1;
  int FirstShown = 1;
  int Column = 1;
  int FieldX = 1;
  int FieldY = 1;
  int FieldWidth = 1;
  int MaxLength = 255;
};

}  // namespace warden
