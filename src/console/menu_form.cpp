/*
 * Runs a form of labelled items on the console, each tied to a variable of the caller that is
 * shown, edited and written back in place. Execute reads a key, lets FormKeyStep decide what it
 * means, and carries that out by moving the selection, editing, calling back or leaving. An edit
 * passes through EditItem: RunEditor collects the input, FormEditStep works out the resulting
 * value, and Store writes it to the variable. The two step functions touch neither the screen nor
 * the variables, so the rules can be tested without a console. The form keeps pointers to the
 * variables, which must therefore outlive its use, and item numbers count from 1.
 */
#include "console/menu_form.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <type_traits>

#include "console/color_picker.h"
#include "console/dialogs.h"
#include "console/menu_box.h"
#include "console/safe_text.h"
#include "support/file_access.h"

namespace warden {

namespace {

// Saturates instead of wrapping: 300 becomes 255 and -5 becomes 0, where a plain cast would give
// 44 and 251.
uint8_t ToByte(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Changes only a to z, so code page 437 bytes above 127 pass unchanged whatever the locale.
uint8_t UpperKey(uint8_t key) {
  return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

std::string UpperText(std::string text) {
  for (char& c : text) c = static_cast<char>(UpperKey(static_cast<uint8_t>(c)));
  return text;
}

// Cut or padded with blanks to exactly `width` columns.
std::string Fit(std::string text, int width) {
  // A negative width is taken as 0 first, because the cast to size_t would turn it into an
  // enormous length.
  text.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  return text;
}

// Word `n` (from 1) of a blank-separated list; empty when there is none.
std::string ChoiceWord(const std::string& choices, int n) {
  // Blanks of any number separate the words, so a choice cannot itself contain one. The count
  // starts at 1, so an n of 0 or less matches nothing and gives the empty string.
  std::istringstream words(choices);
  std::string word;
  for (int i = 1; words >> word; ++i) {
    if (i == n) return word;
  }
  return {};
}

// Zero still counts as one digit, since the loop divides only from 10 up; 65535 gives 5.
int DigitCount(uint32_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The 26-character picture of a letter set: the letter where its bit is set, else "-".
std::string FlagText(uint32_t flags) {
  // A is bit 1 and Z is bit 26; bit 0 has no letter and is not shown. EditFlags uses the same
  // numbering and the two must stay in step.
  std::string text;
  for (int i = 0; i < 26; ++i) {
    text += (flags & (1u << (i + 1))) ? static_cast<char>('A' + i) : '-';
  }
  return text;
}

// Whether `data` is the variable type items of `kind` edit.
bool DataSuits(uint8_t kind, const TFormData& data) {
  // Requires the right pointer type and a pointer that is not null. AddItem refuses anything else,
  // which is what lets the drawing and storing code use std::get and dereference without checks of
  // its own.
  auto holds = [&data]<typename T>() {
    return std::holds_alternative<T*>(data) && std::get<T*>(data) != nullptr;
  };
  switch (kind) {
    case FormKind::Label:
      return true;
    case FormKind::Text:
    case FormKind::Directory:
    case FormKind::Date:
    case FormKind::Password:
    case FormKind::Pipe:
    case FormKind::Upper:
      return holds.operator()<std::string>();
    case FormKind::YesNo:
      return holds.operator()<bool>();
    case FormKind::Byte:
    case FormKind::Toggle:
    case FormKind::Char:
    case FormKind::Color:
      return holds.operator()<uint8_t>();
    case FormKind::Word:
      return holds.operator()<uint16_t>();
    case FormKind::Long:
      return holds.operator()<int32_t>();
    case FormKind::Flags:
    case FormKind::BitMask:
      return holds.operator()<uint32_t>();
    default:
      return false;
  }
}

// The value an item's variable holds.
TFormValue ValueOf(const TFormItem& item) {
  // Text kinds fill Text and all others fill Number, with a bool becoming 0 or 1. A label has no
  // variable, so its value stays as constructed.
  TFormValue value;
  std::visit(
      [&value](auto data) {
        // The string case must come before the general pointer case, because a string pointer is a
        // pointer too and its target cannot be cast to a number.
        if constexpr (std::is_same_v<decltype(data), std::string*>)
          value.Text = *data;
        else if constexpr (std::is_pointer_v<decltype(data)>)
          value.Number = static_cast<int64_t>(*data);
      },
      item.Data);
  return value;
}

// Puts `value` into an item's variable; FormEditStep keeps it within the variable's type.
void Store(TFormItem& item, const TFormValue& value) {
  // The last branch is a plain narrowing cast with no check, so a number has to be within the
  // variable's range before it gets here.
  std::visit(
      [&value](auto data) {
        using T = std::remove_pointer_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::string>)
          *data = value.Text;
        else if constexpr (std::is_same_v<T, bool>)
          *data = value.Number != 0;
        else if constexpr (std::is_pointer_v<decltype(data)>)
          *data = static_cast<T>(value.Number);
      },
      item.Data);
}

}  // namespace

// Input is built on the same console the form draws on, so typed fields and drawn items share one
// screen.
TMenuForm::TMenuForm(TOutput& console) : Input(console), Console(console) {}

// Returns false and adds nothing when the form is full or the variable does not suit the kind.
// Texts that are too long are cut and coordinates are saturated to a byte; neither makes the call
// fail.
bool TMenuForm::AddItem(uint8_t hotKey, const std::string& label, int labelX, int labelY,
                        int fieldX, int fieldY, int labelWidth, int fieldWidth, int maxLength,
                        uint8_t kind, TFormData data, const std::string& help) {
  if (ItemCount >= MaxFormItems || !DataSuits(kind, data)) return false;
  TFormItem item;
  // Stored in upper case because Execute raises each typed key the same way and ItemWithHotKey
  // compares the bytes exactly.
  item.HotKey = UpperKey(hotKey);
  item.Label = label.substr(0, MaxFormLabel);
  item.Help = help.substr(0, MaxFormHelp);
  item.LabelX = ToByte(labelX);
  item.LabelY = ToByte(labelY);
  item.LabelWidth = ToByte(labelWidth);
  item.FieldX = ToByte(fieldX);
  item.FieldY = ToByte(fieldY);
  item.FieldWidth = ToByte(fieldWidth);
  item.Kind = kind;
  item.MaxLength = ToByte(maxLength);
  // Whatever was passed for a label is dropped, so ValueOf and Store find no variable behind one.
  item.Data = kind == FormKind::Label ? TFormData{} : data;
  // Number limits of the variable's own type until the caller narrows them.
  switch (kind) {
    case FormKind::Byte:
      item.Maximum = 255;
      break;
    case FormKind::Word:
      item.Maximum = 65535;
      break;
    case FormKind::Long:
      item.Minimum = INT32_MIN;
      item.Maximum = INT32_MAX;
      break;
    default:
      break;
  }
  FormItems.push_back(std::move(item));
  ++ItemCount;
  return true;
}

bool TMenuForm::AddLabel(uint8_t hotKey, const std::string& label, int x, int y, int labelWidth,
                         const std::string& help) {
  return AddItem(hotKey, label, x, y, x, y, labelWidth, 0, 0, FormKind::Label, {}, help);
}

bool TMenuForm::AddString(uint8_t hotKey, const std::string& label, int x, int y, int fieldX,
                          int fieldY, int labelWidth, int fieldWidth, int maxLength,
                          std::string& text, const std::string& help) {
  return AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, maxLength,
                 FormKind::Text, &text, help);
}

bool TMenuForm::AddPassword(uint8_t hotKey, const std::string& label, int x, int y, int fieldX,
                            int fieldY, int labelWidth, int fieldWidth, int maxLength,
                            std::string& text, const std::string& help) {
  return AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, maxLength,
                 FormKind::Password, &text, help);
}

bool TMenuForm::AddYesNo(uint8_t hotKey, const std::string& label, int x, int y, int fieldX,
                         int fieldY, int labelWidth, int fieldWidth, bool& value,
                         const std::string& help) {
  return AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, 3, FormKind::YesNo,
                 &value, help);
}

bool TMenuForm::AddWord(uint8_t hotKey, const std::string& label, int x, int y, int fieldX,
                        int fieldY, int labelWidth, int fieldWidth, uint16_t minimum,
                        uint16_t maximum, uint16_t& value, const std::string& help) {
  // The digit count of the maximum becomes the longest entry: a maximum of 500 allows three
  // digits. 999 still fits in that, so FormEditStep has to check the limit again.
  if (!AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, DigitCount(maximum),
               FormKind::Word, &value, help)) {
    return false;
  }
  // Set after AddItem, which has just given the item the full range of a 16-bit variable. The new
  // item is the last one, so back() is the right one.
  FormItems.back().Minimum = minimum;
  FormItems.back().Maximum = maximum;
  return true;
}

bool TMenuForm::AddToggle(uint8_t hotKey, const std::string& label, int x, int y, int fieldX,
                          int fieldY, int labelWidth, int fieldWidth, uint8_t lowest,
                          uint8_t highest, const std::string& choices, uint8_t& value,
                          const std::string& help) {
  // For a toggle the maximum length carries the highest value; FormEditStep reads it as the top of
  // the cycle.
  if (!AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, highest,
               FormKind::Toggle, &value, help)) {
    return false;
  }
  // The lowest value belongs to the first word of the choices, so values and words must be listed
  // in the same order without gaps.
  FormItems.back().Minimum = lowest;
  FormItems.back().Choices = choices.substr(0, MaxFormChoices);
  return true;
}

// Only the form's own record of the items goes; the callers' variables keep their values. Current
// returns to 1 so that the next run starts at the first item.
void TMenuForm::Clear() {
  FormItems.clear();
  ItemCount = 0;
  Current = 1;
  Changed = false;
  // A change made in an earlier run must not count for the items added next.
  Input.Changed = false;
}

uint8_t TMenuForm::ReadFormKey(uint8_t& scan, bool& ended) {
  const uint8_t key = Input.ReadKey();
  // The scan code of an extended key is queued with its 0; a 0 without one stands for no
  // key (a cut-off sequence, or the end of input).
  scan = key == 0 ? Input.Keyboard.PopKey() : 0;
  // All three conditions are needed: a 0 without a scan code while input is still open is only a
  // sequence that came to nothing, and the form must go on.
  ended = key == 0 && scan == 0 && !Input.Keyboard.InputOpen;
  return key;
}

void TMenuForm::DrawValue(const TFormItem& item) {
  const int x = item.FieldX, y = item.FieldY, width = item.FieldWidth;
  // These getters throw if the variable has another type, so each case below may use only the one
  // DataSuits accepts for its kind.
  auto text = [&item]() -> const std::string& { return *std::get<std::string*>(item.Data); };
  auto byte = [&item]() { return *std::get<uint8_t*>(item.Data); };
  auto word32 = [&item]() { return *std::get<uint32_t*>(item.Data); };
  switch (item.Kind) {
    case FormKind::Label:
      return;
    case FormKind::Text:
    case FormKind::Directory:
    case FormKind::Date:
    case FormKind::Upper:
      Console.WriteXY(x, y, DataAttr, Fit(SafeText(text(), Console.UTF8Mode), width));
      return;
    case FormKind::Password:
      // Writes one star for each byte, cut or padded to the field, in place of the text.
      Console.WriteXY(x, y, DataAttr, Fit(std::string(text().size(), '*'), width));
      return;
    case FormKind::Pipe:
      Console.WriteXYPipe(x, y, 7, width, text());
      return;
    case FormKind::YesNo:
      Console.WriteXY(x, y, DataAttr, Fit(*std::get<bool*>(item.Data) ? "Yes" : "No", width));
      return;
    case FormKind::Byte:
      Console.WriteXY(x, y, DataAttr, Fit(std::to_string(byte()), width));
      return;
    case FormKind::Word:
      Console.WriteXY(x, y, DataAttr, Fit(std::to_string(*std::get<uint16_t*>(item.Data)), width));
      return;
    case FormKind::Long:
      Console.WriteXY(x, y, DataAttr, Fit(std::to_string(*std::get<int32_t*>(item.Data)), width));
      return;
    case FormKind::Toggle:
      // The value is turned into a word number from 1: with a lowest value of 2, a 3 shows the
      // second word. A value outside the range finds no word and leaves the field blank.
      Console.WriteXY(x, y, DataAttr,
                      Fit(ChoiceWord(item.Choices, byte() - item.Minimum + 1), width));
      return;
    case FormKind::Char:
      Console.WriteXY(x, y, DataAttr, std::string(1, static_cast<char>(byte())));
      return;
    case FormKind::Color:
      Console.WriteXY(x, y, byte(), " Sample ");
      return;
    case FormKind::Flags:
      Console.WriteXY(x, y, DataAttr, FlagText(word32()));
      return;
    case FormKind::BitMask:
      // For this kind Maximum holds the mask and not a limit. Yes means that at least one bit of
      // the mask is set.
      Console.WriteXY(x, y, DataAttr,
                      Fit((word32() & static_cast<uint32_t>(item.Maximum)) ? "Yes" : "No", width));
      return;
    default:
      return;
  }
}

void TMenuForm::DrawItem(int index, bool selected) {
  const TFormItem& item = Item(index);
  std::string label = item.Label;
  // Only pads, never cuts: a label longer than its width is drawn in full.
  if (label.size() < item.LabelWidth) label.resize(item.LabelWidth, ' ');
  Console.WriteXY(item.LabelX, item.LabelY, selected ? LabelSelAttr : LabelAttr, label);
  // Searches an upper-case copy so that the position also fits the original: hot key X in "Exit"
  // is found at 1, and the small x is what gets highlighted. A hot key that is not in the label
  // still works but has no highlight.
  const size_t hot = UpperText(label).find(static_cast<char>(item.HotKey));
  if (hot != std::string::npos) {
    Console.WriteXY(item.LabelX + static_cast<int>(hot), item.LabelY,
                    selected ? HotSelAttr : HotAttr, label.substr(hot, 1));
  }
  if (selected && HelpWidth > 0) Console.WriteXYPipe(HelpX, HelpY, HelpAttr, HelpWidth, item.Help);
  DrawValue(item);
}

// The old item is redrawn before Current changes, since Current is the only record of which one
// was highlighted. Does nothing when the item is already selected.
void TMenuForm::Select(int index) {
  if (index == Current) return;
  DrawItem(Current, false);
  Current = static_cast<uint16_t>(index);
  DrawItem(Current, true);
}

// Works on its own copy of the letter set and returns it; the caller's variable changes only when
// EditItem stores the result. Escape keeps the letters toggled so far.
uint32_t TMenuForm::EditFlags(uint32_t flags) {
  TMenuBox box(Console);
  box.Open(25, 11, 56, 14);
  Console.WriteXY(28, 13, 113, "A-Z to toggle, ESC to Quit");
  for (;;) {
    Console.WriteXY(28, 12, 112, FlagText(flags));
    bool ended = false;
    uint8_t scan = 0;
    const uint8_t key = UpperKey(ReadFormKey(scan, ended));
    // The end of input has to leave the loop as well, or it would go round forever reading no key.
    if (ended || key == 27) break;
    // The same key sets and clears a letter: C flips bit 3, so 0 becomes 8 and then 0 again.
    if (key >= 'A' && key <= 'Z') flags ^= 1u << (key - 'A' + 1);
  }
  box.Close();
  return flags;
}

// Gives the text the line editor starts from. A character of 0 starts as an empty line rather than
// as a 0 byte, and kinds that are not typed simply get their unused Text.
std::string FormLineText(const TFormItem& item, const TFormValue& value) {
  switch (item.Kind) {
    case FormKind::Byte:
    case FormKind::Word:
    case FormKind::Long:
      return std::to_string(value.Number);
    case FormKind::Char:
      return value.Number != 0 ? std::string(1, static_cast<char>(value.Number)) : std::string();
    default:
      return value.Text;
  }
}

// Works out the new value from the stored one and the editor's result without storing anything. A
// refusal comes back as the old value, not changed, with the message to show.
TFormEdit FormEditStep(const TFormItem& item, const TFormValue& before, const TFormValue& edited) {
  TFormValue after = before;
  // A number typed is read as decimal (nothing, or no number, is 0) and brought within
  // the item's limits, then within its variable's type.
  auto number = [&](int64_t lowest, int64_t highest) {
    // With limits 5 to 100, an empty text gives 0 and then 5, and 250 gives 100.
    int64_t n = 0;
    if (!ParseDecimal(edited.Text, n)) n = 0;
    if (n < item.Minimum) n = item.Minimum;
    if (n > item.Maximum) n = item.Maximum;
    return std::clamp(n, lowest, highest);
  };
  switch (item.Kind) {
    case FormKind::Text:
    case FormKind::Pipe:
    case FormKind::Upper:
    case FormKind::Date:
    case FormKind::Password:
      after.Text = edited.Text;
      break;
    case FormKind::Directory:
      // What counts is the directory kept: "/tmp/" edited to "/tmp" is "/tmp/" again.
      after.Text = WithTrailingSlash(edited.Text);
      break;
    case FormKind::YesNo:
      // Worked out from the stored value alone, since RunEditor has no editor for this kind; the
      // toggle and bit mask cases do the same.
      after.Number = before.Number == 0 ? 1 : 0;
      break;
    case FormKind::Byte:
      after.Number = number(0, 255);
      break;
    case FormKind::Word: {
      // The message decides the policy: without one a number out of range is moved to the nearest
      // limit, with one it is refused.
      if (item.RangeMessage.empty()) {
        after.Number = number(0, 65535);
        break;
      }
      // Nothing typed is changed behind the sysop's back: a value the field cannot hold
      // is his to correct.
      int64_t n = 0;
      // With limits 1 to 100, both "250" and an empty text are refused. The limits are also held
      // within 0 to 65535, so an accepted number fits the 16-bit variable.
      if (!ParseDecimal(edited.Text, n) || n < std::max<int32_t>(item.Minimum, 0) ||
          n > std::min<int32_t>(item.Maximum, 65535))
        return {before, false, item.RangeMessage};
      after.Number = n;
      break;
    }
    case FormKind::Long:
      after.Number = number(INT32_MIN, INT32_MAX);
      break;
    // MaxLength is the highest value here, and reaching it wraps round: with 1 to 3, 2 becomes 3
    // and 3 becomes 1.
    case FormKind::Toggle:
      // A value outside the range (a damaged record) starts again at the lowest.
      after.Number = (before.Number < item.Minimum || before.Number >= item.MaxLength)
                         ? ToByte(item.Minimum)
                         : before.Number + 1;
      break;
    case FormKind::Char:
      // Only the byte itself counts, not the text it was edited through; an emptied
      // text keeps the byte.
      if (!edited.Text.empty()) after.Number = static_cast<uint8_t>(edited.Text[0]);
      break;
    case FormKind::Color:
      after.Number = static_cast<uint8_t>(edited.Number);
      break;
    case FormKind::Flags:
      after.Number = static_cast<uint32_t>(edited.Number);
      break;
    case FormKind::BitMask:
      // Flips every bit of the mask and leaves the others alone: with mask 4, 5 becomes 1 and then
      // 5 again.
      after.Number = static_cast<uint32_t>(before.Number) ^ static_cast<uint32_t>(item.Maximum);
      break;
    default:
      break;
  }
  // Compares values and not keystrokes, so typing 007 over 7 counts as no change.
  return {after, after != before, {}};
}

// Returns what was entered, unchecked. Kinds without an editor come back as they went in, and
// FormEditStep does all the work for them.
TFormValue TMenuForm::RunEditor(const TFormItem& item, TFormValue edited) {
  const int x = item.FieldX, y = item.FieldY, width = item.FieldWidth;
  // Starts from the current text and replaces it, so after a refusal the sysop goes on from what
  // he typed.
  auto line = [&](uint8_t mode) {
    edited.Text = Input.EditText(x, y, width, item.MaxLength, mode, edited.Text);
  };
  switch (item.Kind) {
    case FormKind::Text:
    case FormKind::Pipe:
    case FormKind::Directory:
      line(InputMode::Text);
      break;
    case FormKind::Upper:
      line(InputMode::Upper);
      break;
    case FormKind::Date:
      line(InputMode::Date);
      break;
    case FormKind::Byte:
    case FormKind::Word:
    case FormKind::Long:
      line(InputMode::Number);
      break;
    case FormKind::Password:
      // Switched on for this one line only. Input is shared by all the items, so leaving it on
      // would mask the next field as well.
      Input.Masked = true;
      line(InputMode::Text);
      Input.Masked = false;
      break;
    case FormKind::Char:
      // Allows at least one column and one character, so an item added with a width or length of 0
      // can still be edited.
      edited.Text = Input.EditText(x, y, std::max(width, 1), std::max<int>(item.MaxLength, 1),
                                   InputMode::Text, edited.Text);
      break;
    case FormKind::Color:
      edited.Number =
          TColorPicker(Console, Input.Keyboard).Pick(static_cast<uint8_t>(edited.Number));
      break;
    case FormKind::Flags:
      edited.Number = EditFlags(static_cast<uint32_t>(edited.Number));
      break;
    default:
      break;
  }
  return edited;
}

// Repeats editing until the value is accepted or the input ends, and only then touches the
// variable.
void TMenuForm::EditItem(TFormItem& item) {
  // Taken once, before the loop, so that each attempt is judged against the stored value and not
  // against an earlier refused one.
  const TFormValue before = ValueOf(item);
  TFormValue edited{FormLineText(item, before), before.Number};
  TFormEdit edit;
  for (;;) {
    edited = RunEditor(item, std::move(edited));
    edit = FormEditStep(item, before, edited);
    if (edit.Refused.empty()) break;
    ShowMsgBox(Console, MsgOk, edit.Refused);
    // With no input left nobody can correct the value, and asking again would never end.
    if (!Input.Keyboard.InputOpen) break;
  }
  // What counts is the value kept, not the text it was typed as.
  Input.Changed = false;
  // Reached with a refusal only when the input has ended; the variable then keeps its old value.
  if (!edit.Refused.empty()) return;
  // Must come before DrawValue, which reads the variable and not the edited value.
  Store(item, edit.Value);
  Changed = Changed || edit.Changed;
  DrawValue(item);
}

// Leaves Current alone, even when it pointed at the removed item. RunAfterEdit corrects it when
// the callback returns true, and so does the next Execute.
bool TMenuForm::RemoveLast() {
  if (ItemCount == 0) return false;
  FormItems.pop_back();
  --ItemCount;
  return true;
}

// The callback may add or remove items, so it runs only once EditItem is done with its reference
// to one. Returning true asks for the whole form to be redrawn.
void TMenuForm::RunAfterEdit() {
  if (!AfterEdit || !AfterEdit()) return;
  // With item 5 selected and 3 left, the selection moves to 3; with none left it rests at 1.
  if (Current > ItemCount) Current = static_cast<uint16_t>(ItemCount > 0 ? ItemCount : 1);
  for (int i = 1; i <= ItemCount; ++i) DrawItem(i, i == Current);
}

// Returns the first match at or after from, or 0 when there is none. Passing the last match plus 1
// walks through all items that share a key.
int ItemWithHotKey(const std::vector<TFormItem>& items, int count, uint8_t key, int from) {
  for (int i = std::max(from, 1); i <= count; ++i)
    if (items[static_cast<size_t>(i - 1)].HotKey == key) return i;
  return 0;
}

// The order of the tests is the priority: leaving, Enter, help, cursor keys, then hot keys. An
// item whose hot key is 13 or 27 is therefore not reached by it. When there are items, current
// must be from 1 to count.
TFormStep FormKeyStep(const std::vector<TFormItem>& items, int count, int current, uint8_t key,
                      uint8_t scan, bool ended, bool help) {
  auto item = [&items](int n) -> const TFormItem& { return items[static_cast<size_t>(n - 1)]; };
  // With no keyboard left the form ends as if Escape had been pressed.
  if (ended || key == 27) return {FormAction::Leave, 0};
  if (key == 13) {
    if (count == 0) return {};
    return {item(current).Kind == FormKind::Label ? FormAction::Choose : FormAction::Edit, current};
  }
  // F1 asks for help whenever a help callback is set, but ? does so only if no item has it as its
  // hot key.
  if (help &&
      ((key == 0 && scan == Key::F1) || (key == '?' && ItemWithHotKey(items, count, '?', 1) == 0)))
    return {FormAction::Help, 0};
  if (key == 0) {
    if (count == 0) return {};
    const TFormItem& here = item(current);
    // Up and Down follow the order in which items were added, not their place on the screen, and
    // stop at the ends.
    if (scan == Key::Up && current > 1) return {FormAction::Select, current - 1};
    if (scan == Key::Down && current < count) return {FormAction::Select, current + 1};
    if (scan != Key::Left && scan != Key::Right) return {};
    // The nearest item on the same line in the key's direction.
    const bool left = scan == Key::Left;
    int best = 0;
    for (int i = 1; i <= count; ++i) {
      const TFormItem& other = item(i);
      if (other.LabelY != here.LabelY) continue;
      // Skips items on the wrong side and, through the equal case, the current item itself. From
      // column 50, with labels at 5 and 25 on the same line, Left picks 25.
      if (left ? other.LabelX >= here.LabelX : other.LabelX <= here.LabelX) continue;
      if (best == 0 || (left ? other.LabelX > item(best).LabelX : other.LabelX < item(best).LabelX))
        best = i;
    }
    return best != 0 ? TFormStep{FormAction::Select, best} : TFormStep{};
  }
  // The key is not 0 here, so an item added with hot key 0 can be reached only with the cursor
  // keys.
  const int hot = ItemWithHotKey(items, count, key, 1);
  return hot != 0 ? TFormStep{FormAction::HotKey, hot} : TFormStep{};
}

// Returns the hot key of the label that ended the form, or 27 when it was left. Variables are
// written after each accepted edit, so leaving with Escape does not undo earlier ones.
uint8_t TMenuForm::Execute() {
  Input.EditAttr = FieldAttr;
  Input.PadAttr = FieldPadAttr;
  // Current survives from the previous run, so the form reopens on the item last used unless that
  // number no longer exists.
  if (Current < 1 || Current > ItemCount) Current = 1;
  for (int i = 1; i <= ItemCount; ++i) DrawItem(i, false);
  if (ItemCount > 0) DrawItem(Current, true);

  uint8_t result = 27;
  for (;;) {
    // Collects changes noted by Input since the last round; EditItem clears that flag after an
    // edit and adds its own verdict to Changed instead.
    Changed = Changed || Input.Changed;
    bool ended = false;
    uint8_t scan = 0;
    const uint8_t key = UpperKey(ReadFormKey(scan, ended));
    const TFormStep step =
        FormKeyStep(FormItems, ItemCount, Current, key, scan, ended, static_cast<bool>(OnHelp));
    if (step.Action == FormAction::Leave) break;
    if (step.Action == FormAction::Choose) {
      result = Item(step.Item).HotKey;
      break;
    }
    switch (step.Action) {
      case FormAction::Select:
        Select(step.Item);
        break;
      case FormAction::Edit:
        EditItem(Item(step.Item));
        RunAfterEdit();
        break;
      case FormAction::Help:
        OnHelp();
        break;
      default:
        break;
    }
    // Hot keys are handled outside the switch because a label has to end the outer loop, and a
    // break inside the switch would leave only the switch.
    if (step.Action != FormAction::HotKey) continue;
    bool chosen = false;
    // Every item with the key as its hot key, in order, until a label ends the form; an
    // edit may have changed the items after it.
    for (int i = step.Item; i != 0 && !chosen;
         i = ItemWithHotKey(FormItems, ItemCount, key, i + 1)) {
      // Moves the highlight before editing, so the selection stays on the last item worked on.
      Select(i);
      if (Item(i).Kind == FormKind::Label) {
        result = key;
        chosen = true;
      } else {
        // Two fields and then a label that share N are edited in turn, after which the form ends
        // and returns N.
        EditItem(Item(i));
        RunAfterEdit();
      }
    }
    if (chosen) break;
  }
  // Takes the highlight off on the way out. The count is tested because an empty form has no item
  // 1 to draw.
  if (ItemCount > 0) DrawItem(Current, false);
  return result;
}

}  // namespace warden
