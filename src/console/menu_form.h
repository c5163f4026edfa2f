#pragma once
// A form of labelled items placed anywhere on the screen. The user moves between items
// with the cursor keys or jumps to one with its hot key; each item edits the caller's
// variable in place. A form of plain labels serves as a vertical menu.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "console/menu_input.h"
#include "console/output.h"

namespace warden {

inline constexpr int MaxFormItems = 50;
inline constexpr std::size_t MaxFormLabel = 60;
inline constexpr std::size_t MaxFormHelp = 120;
inline constexpr std::size_t MaxFormChoices = 68;

// Item kinds: what the bound variable is and how it is shown and edited.
namespace FormKind {
inline constexpr uint8_t Label = 0;      // no data; ends the form with its hot key
inline constexpr uint8_t Text = 1;       // std::string
inline constexpr uint8_t YesNo = 2;      // bool, switched at once
inline constexpr uint8_t Byte = 3;       // uint8_t number
inline constexpr uint8_t Word = 4;       // uint16_t number
inline constexpr uint8_t Long = 5;       // int32_t number
inline constexpr uint8_t Toggle = 6;     // uint8_t, cycles through the choice words
inline constexpr uint8_t Directory = 7;  // std::string, kept with a trailing "/"
inline constexpr uint8_t Char = 8;       // uint8_t, one character
inline constexpr uint8_t Color = 9;      // uint8_t attribute, colour picker
inline constexpr uint8_t Flags = 10;     // uint32_t, letters A-Z in bits 1-26
inline constexpr uint8_t Date = 11;      // std::string, MM/DD/YY
inline constexpr uint8_t Password = 12;  // std::string, shown masked
inline constexpr uint8_t Pipe = 13;      // std::string with pipe colour codes
inline constexpr uint8_t Upper = 14;     // std::string, typed in upper case
inline constexpr uint8_t BitMask = 15;   // uint32_t, the mask bits flipped
}  // namespace FormKind

// The caller's variable an item edits. Its type must match the item's kind.
using TFormData =
    std::variant<std::monostate, std::string*, bool*, uint8_t*, uint16_t*, int32_t*, uint32_t*>;

struct TFormItem {
  uint8_t HotKey = 0;
  std::string Label;
  std::string Help;
  uint8_t LabelX = 1, LabelY = 1, LabelWidth = 0;
  uint8_t FieldX = 1, FieldY = 1, FieldWidth = 0;
  uint8_t Kind = FormKind::Label;
  uint8_t MaxLength = 0;  // longest text; for a toggle, the highest value
  int32_t Minimum = 0;    // lowest number; for a toggle, the lowest value
  int32_t Maximum = 0;    // highest number; for kind 15, the bit mask
  TFormData Data;
  std::string Choices;  // blank-separated words of a toggle
  // For a number: when set, a text that is no number from Minimum to Maximum is refused
  // with this message and stays in the field to be corrected, instead of being clamped.
  std::string RangeMessage;
};

// What a key does on a form.
enum class FormAction {
  None,    // nothing: a key the form does not know, or a move that cannot be made
  Select,  // `Item` becomes the selected item
  Edit,    // `Item` is edited (Enter on a field)
  HotKey,  // `Item` is the first item with the key as its hot key: selected, then chosen
           // (a label) or edited, and so on for every later item with that hot key
  Choose,  // Enter on a label: the form ends with `Item`'s hot key
  Help,
  Leave,  // Escape, or the keyboard has ended
};
struct TFormStep {
  FormAction Action = FormAction::None;
  int Item = 0;
};

// The form's decision for one key (already in upper case; 0 and `scan` for an extended
// key) on its first `count` items with item `current` selected; `help` when the form has a
// help screen to show. Draws nothing.
TFormStep FormKeyStep(const std::vector<TFormItem>& items, int count, int current, uint8_t key,
                      uint8_t scan, bool ended, bool help);
// The first item from `from` on (counted from 1, up to `count`) whose hot key is `key`, or 0.
int ItemWithHotKey(const std::vector<TFormItem>& items, int count, uint8_t key, int from);

// The value of an item's variable, whatever its kind: the text of a text kind, otherwise
// the number (a yes/no as 0 or 1).
struct TFormValue {
  std::string Text;
  int64_t Number = 0;
  bool operator==(const TFormValue&) const = default;
};

// What an edit of an item comes to: the value to keep and whether it differs from the one
// before; or, when `Refused` is not empty, nothing kept: the sysop is told `Refused` and
// corrects the text he typed.
struct TFormEdit {
  TFormValue Value;
  bool Changed = false;
  std::string Refused;
};

// The text the line editor starts from on an item's value: the text, the number in
// decimal, or a single byte (none for 0).
std::string FormLineText(const TFormItem& item, const TFormValue& value);
// What an edit does to an item's value `before`. `edited` is what the item's editor gave:
// the line editor's text in `Text` (text, number, single byte and directory kinds), the
// colour picker's or the letter editor's choice in `Number`. A yes/no, a toggle and a bit
// mask have no editor and change at once. Draws and reads nothing.
TFormEdit FormEditStep(const TFormItem& item, const TFormValue& before, const TFormValue& edited);

class TMenuForm {
 public:
  explicit TMenuForm(TOutput& console);
  TMenuForm(const TMenuForm&) = delete;
  TMenuForm& operator=(const TMenuForm&) = delete;

  // Each Add returns false (and adds nothing) when the form is full or the data does not
  // suit the kind.
  bool AddItem(uint8_t hotKey, const std::string& label, int labelX, int labelY, int fieldX,
               int fieldY, int labelWidth, int fieldWidth, int maxLength, uint8_t kind,
               TFormData data, const std::string& help);
  bool AddLabel(uint8_t hotKey, const std::string& label, int x, int y, int labelWidth,
                const std::string& help);
  bool AddString(uint8_t hotKey, const std::string& label, int x, int y, int fieldX, int fieldY,
                 int labelWidth, int fieldWidth, int maxLength, std::string& text,
                 const std::string& help);
  bool AddPassword(uint8_t hotKey, const std::string& label, int x, int y, int fieldX, int fieldY,
                   int labelWidth, int fieldWidth, int maxLength, std::string& text,
                   const std::string& help);
  bool AddYesNo(uint8_t hotKey, const std::string& label, int x, int y, int fieldX, int fieldY,
                int labelWidth, int fieldWidth, bool& value, const std::string& help);
  bool AddWord(uint8_t hotKey, const std::string& label, int x, int y, int fieldX, int fieldY,
               int labelWidth, int fieldWidth, uint16_t minimum, uint16_t maximum, uint16_t& value,
               const std::string& help);
  bool AddToggle(uint8_t hotKey, const std::string& label, int x, int y, int fieldX, int fieldY,
                 int labelWidth, int fieldWidth, uint8_t lowest, uint8_t highest,
                 const std::string& choices, uint8_t& value, const std::string& help);

  // Runs the form until ESC (27) or a label item is chosen (its hot key).
  uint8_t Execute();
  void Clear();
  // Removes the last item; false when there is none.
  bool RemoveLast();

  // Called after every edit of an item. It may add items or remove the last ones (a field
  // that only some values of another field call for) and returns true when it did; the
  // form then draws all its items again. What a removed item covered is the caller's to
  // clear.
  std::function<bool()> AfterEdit;

  // Shows the screen's keys: called for F1, and for "?" when no item has it as its hot
  // key. None by default.
  std::function<void()> OnHelp;

  TMenuInput Input;
  std::vector<TFormItem> FormItems;
  uint16_t ItemCount = 0;
  uint16_t Current = 1;
  bool Changed = false;
  uint8_t HelpX = 5, HelpY = 25;
  uint8_t HelpWidth = 75;
  uint8_t HelpAttr = 15;
  uint8_t LabelAttr = 112;
  uint8_t LabelSelAttr = 27;
  uint8_t DataAttr = 113;
  uint8_t HotAttr = 127;
  uint8_t HotSelAttr = 31;
  uint8_t FieldAttr = 31;
  uint8_t FieldPadAttr = 23;

 private:
  // A key from the editor's keyboard, with the scan code when it is 0; `ended` when the
  // keyboard has no more input.
  uint8_t ReadFormKey(uint8_t& scan, bool& ended);
  void DrawItem(int index, bool selected);
  void DrawValue(const TFormItem& item);
  void Select(int index);
  void EditItem(TFormItem& item);
  // Runs the editor of the item's kind on what it gave last (see FormEditStep).
  TFormValue RunEditor(const TFormItem& item, TFormValue edited);
  void RunAfterEdit();
  // The letter flag editor: the flags it leaves.
  uint32_t EditFlags(uint32_t flags);
  TFormItem& Item(int index) { return FormItems[static_cast<size_t>(index - 1)]; }

  TOutput& Console;
};

}  // namespace warden
