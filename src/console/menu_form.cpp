#include "console/menu_form.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include "console/color_picker.h"
#include "console/dialogs.h"
#include "console/menu_box.h"
#include "console/safe_text.h"
#include "support/file_access.h"

namespace warden {

namespace {

// The number a field's text holds when it is an optional "-" and digits within the
// bounds; false for anything else.
bool NumberWithin(const std::string& text, int64_t lowest, int64_t highest, int64_t& value) {
  const std::size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
  if (digits == 0 || digits > 12) return false;
  int64_t v = 0;
  for (std::size_t i = text.size() - digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = text[0] == '-' ? -v : v;
  return value >= lowest && value <= highest;
}

uint8_t ToByte(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

uint8_t UpperKey(uint8_t key) {
  return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

std::string UpperText(std::string text) {
  for (char& c : text) c = static_cast<char>(UpperKey(static_cast<uint8_t>(c)));
  return text;
}

// Cut or padded with blanks to exactly `width` columns.
std::string Fit(std::string text, int width) {
  text.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  return text;
}

// Word `n` (from 1) of a blank-separated list; empty when there is none.
std::string ChoiceWord(const std::string& choices, int n) {
  std::istringstream words(choices);
  std::string word;
  for (int i = 1; words >> word; ++i) {
    if (i == n) return word;
  }
  return {};
}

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
  std::string text;
  for (int i = 0; i < 26; ++i) {
    text += (flags & (1u << (i + 1))) ? static_cast<char>('A' + i) : '-';
  }
  return text;
}

// Whether `data` is the variable type items of `kind` edit.
bool DataSuits(uint8_t kind, const TFormData& data) {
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

}  // namespace

TMenuForm::TMenuForm(TOutput& console) : Input(console), Console(console) {}

bool TMenuForm::AddItem(uint8_t hotKey, const std::string& label, int labelX, int labelY,
                        int fieldX, int fieldY, int labelWidth, int fieldWidth, int maxLength,
                        uint8_t kind, TFormData data, const std::string& help) {
  if (ItemCount >= MaxFormItems || !DataSuits(kind, data)) return false;
  TFormItem item;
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
  if (!AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, DigitCount(maximum),
               FormKind::Word, &value, help)) {
    return false;
  }
  FormItems.back().Minimum = minimum;
  FormItems.back().Maximum = maximum;
  return true;
}

bool TMenuForm::AddToggle(uint8_t hotKey, const std::string& label, int x, int y, int fieldX,
                          int fieldY, int labelWidth, int fieldWidth, uint8_t lowest,
                          uint8_t highest, const std::string& choices, uint8_t& value,
                          const std::string& help) {
  if (!AddItem(hotKey, label, x, y, fieldX, fieldY, labelWidth, fieldWidth, highest,
               FormKind::Toggle, &value, help)) {
    return false;
  }
  FormItems.back().Minimum = lowest;
  FormItems.back().Choices = choices.substr(0, MaxFormChoices);
  return true;
}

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
  ended = key == 0 && scan == 0 && !Input.Keyboard.InputOpen;
  return key;
}

void TMenuForm::DrawValue(const TFormItem& item) {
  const int x = item.FieldX, y = item.FieldY, width = item.FieldWidth;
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
  if (label.size() < item.LabelWidth) label.resize(item.LabelWidth, ' ');
  Console.WriteXY(item.LabelX, item.LabelY, selected ? LabelSelAttr : LabelAttr, label);
  const size_t hot = UpperText(label).find(static_cast<char>(item.HotKey));
  if (hot != std::string::npos) {
    Console.WriteXY(item.LabelX + static_cast<int>(hot), item.LabelY,
                    selected ? HotSelAttr : HotAttr, label.substr(hot, 1));
  }
  if (selected && HelpWidth > 0) Console.WriteXYPipe(HelpX, HelpY, HelpAttr, HelpWidth, item.Help);
  DrawValue(item);
}

void TMenuForm::Select(int index) {
  if (index == Current) return;
  DrawItem(Current, false);
  Current = static_cast<uint16_t>(index);
  DrawItem(Current, true);
}

bool TMenuForm::EditFlags(uint32_t& flags) {
  TMenuBox box(Console);
  box.Open(25, 11, 56, 14);
  Console.WriteXY(28, 13, 113, "A-Z to toggle, ESC to Quit");
  bool toggled = false;
  for (;;) {
    Console.WriteXY(28, 12, 112, FlagText(flags));
    bool ended = false;
    uint8_t scan = 0;
    const uint8_t key = UpperKey(ReadFormKey(scan, ended));
    if (ended || key == 27) break;
    if (key == 0) continue;
    if (key >= 'A' && key <= 'Z') {
      flags ^= 1u << (key - 'A' + 1);
      toggled = true;
    }
  }
  box.Close();
  return toggled;
}

void TMenuForm::EditItem(TFormItem& item) {
  const int x = item.FieldX, y = item.FieldY, width = item.FieldWidth;
  auto editText = [&](uint8_t mode) {
    std::string& text = *std::get<std::string*>(item.Data);
    text = Input.EditText(x, y, width, item.MaxLength, mode, text);
    Changed = Changed || Input.Changed;
  };
  auto editNumber = [&](int32_t value) {
    const int32_t result =
        Input.EditNumber(x, y, width, item.MaxLength, item.Minimum, item.Maximum, value);
    Changed = Changed || Input.Changed;
    return result;
  };
  switch (item.Kind) {
    case FormKind::Text:
    case FormKind::Pipe:
      editText(InputMode::Text);
      break;
    case FormKind::Upper:
      editText(InputMode::Upper);
      break;
    case FormKind::Date:
      editText(InputMode::Date);
      break;
    case FormKind::Password:
      Input.Masked = true;
      editText(InputMode::Text);
      Input.Masked = false;
      break;
    case FormKind::Directory: {
      std::string& text = *std::get<std::string*>(item.Data);
      const std::string before = text;
      text = WithTrailingSlash(Input.EditText(x, y, width, item.MaxLength, InputMode::Text, text));
      // What counts is the directory kept: "/tmp/" edited to "/tmp" is "/tmp/" again.
      Input.Changed = false;
      Changed = Changed || text != before;
      break;
    }
    case FormKind::YesNo: {
      bool& value = *std::get<bool*>(item.Data);
      value = !value;
      Changed = true;
      break;
    }
    case FormKind::Byte: {
      uint8_t& value = *std::get<uint8_t*>(item.Data);
      value = ToByte(editNumber(value));
      break;
    }
    case FormKind::Word: {
      uint16_t& value = *std::get<uint16_t*>(item.Data);
      if (item.RangeMessage.empty()) {
        value = static_cast<uint16_t>(std::clamp<int32_t>(editNumber(value), 0, 65535));
        break;
      }
      // Nothing typed is changed behind the sysop's back: a value the field cannot hold
      // is his to correct.
      std::string text = std::to_string(value);
      int64_t number = 0;
      for (;;) {
        text = Input.EditText(x, y, width, item.MaxLength, InputMode::Number, text);
        if (NumberWithin(text, std::max<int32_t>(item.Minimum, 0),
                         std::min<int32_t>(item.Maximum, 65535), number))
          break;
        ShowMsgBox(Console, MsgOk, item.RangeMessage);
        if (!Input.Keyboard.InputOpen) return;
      }
      Input.Changed = false;
      Changed = Changed || number != value;
      value = static_cast<uint16_t>(number);
      break;
    }
    case FormKind::Long: {
      int32_t& value = *std::get<int32_t*>(item.Data);
      value = editNumber(value);
      break;
    }
    case FormKind::Toggle: {
      uint8_t& value = *std::get<uint8_t*>(item.Data);
      // A value outside the range (a damaged record) starts again at the lowest.
      value = (value < item.Minimum || value >= item.MaxLength) ? ToByte(item.Minimum)
                                                                : static_cast<uint8_t>(value + 1);
      Changed = true;
      break;
    }
    case FormKind::Char: {
      uint8_t& value = *std::get<uint8_t*>(item.Data);
      const std::string start = value ? std::string(1, static_cast<char>(value)) : std::string();
      const std::string text = Input.EditText(
          x, y, std::max(width, 1), std::max<int>(item.MaxLength, 1), InputMode::Text, start);
      // Only the byte itself counts, not the text it was edited through.
      Input.Changed = false;
      if (!text.empty() && static_cast<uint8_t>(text[0]) != value) {
        value = static_cast<uint8_t>(text[0]);
        Changed = true;
      }
      break;
    }
    case FormKind::Color: {
      uint8_t& value = *std::get<uint8_t*>(item.Data);
      const uint8_t picked = TColorPicker(Console, Input.Keyboard).Pick(value);
      Changed = Changed || picked != value;
      value = picked;
      break;
    }
    case FormKind::Flags:
      if (EditFlags(*std::get<uint32_t*>(item.Data))) Changed = true;
      break;
    case FormKind::BitMask:
      *std::get<uint32_t*>(item.Data) ^= static_cast<uint32_t>(item.Maximum);
      Changed = true;
      break;
    default:
      break;
  }
  DrawValue(item);
}

bool TMenuForm::RemoveLast() {
  if (ItemCount == 0) return false;
  FormItems.pop_back();
  --ItemCount;
  return true;
}

void TMenuForm::RunAfterEdit() {
  if (!AfterEdit || !AfterEdit()) return;
  if (Current > ItemCount) Current = static_cast<uint16_t>(ItemCount > 0 ? ItemCount : 1);
  for (int i = 1; i <= ItemCount; ++i) DrawItem(i, i == Current);
}

int ItemWithHotKey(const std::vector<TFormItem>& items, int count, uint8_t key, int from) {
  for (int i = std::max(from, 1); i <= count; ++i)
    if (items[static_cast<size_t>(i - 1)].HotKey == key) return i;
  return 0;
}

TFormStep FormKeyStep(const std::vector<TFormItem>& items, int count, int current, uint8_t key,
                      uint8_t scan, bool ended, bool help) {
  auto item = [&items](int n) -> const TFormItem& { return items[static_cast<size_t>(n - 1)]; };
  // With no keyboard left the form ends as if Escape had been pressed.
  if (ended || key == 27) return {FormAction::Leave, 0};
  if (key == 13) {
    if (count == 0) return {};
    return {item(current).Kind == FormKind::Label ? FormAction::Choose : FormAction::Edit, current};
  }
  if (help &&
      ((key == 0 && scan == Key::F1) || (key == '?' && ItemWithHotKey(items, count, '?', 1) == 0)))
    return {FormAction::Help, 0};
  if (key == 0) {
    if (count == 0) return {};
    const TFormItem& here = item(current);
    if (scan == Key::Up && current > 1) return {FormAction::Select, current - 1};
    if (scan == Key::Down && current < count) return {FormAction::Select, current + 1};
    if (scan != Key::Left && scan != Key::Right) return {};
    // The nearest item on the same line in the key's direction.
    const bool left = scan == Key::Left;
    int best = 0;
    for (int i = 1; i <= count; ++i) {
      const TFormItem& other = item(i);
      if (other.LabelY != here.LabelY) continue;
      if (left ? other.LabelX >= here.LabelX : other.LabelX <= here.LabelX) continue;
      if (best == 0 || (left ? other.LabelX > item(best).LabelX : other.LabelX < item(best).LabelX))
        best = i;
    }
    return best != 0 ? TFormStep{FormAction::Select, best} : TFormStep{};
  }
  const int hot = ItemWithHotKey(items, count, key, 1);
  return hot != 0 ? TFormStep{FormAction::HotKey, hot} : TFormStep{};
}

uint8_t TMenuForm::Execute() {
  Input.EditAttr = FieldAttr;
  Input.PadAttr = FieldPadAttr;
  if (Current < 1 || Current > ItemCount) Current = 1;
  for (int i = 1; i <= ItemCount; ++i) DrawItem(i, false);
  if (ItemCount > 0) DrawItem(Current, true);

  uint8_t result = 27;
  for (;;) {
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
    if (step.Action != FormAction::HotKey) continue;
    bool chosen = false;
    // Every item with the key as its hot key, in order, until a label ends the form; an
    // edit may have changed the items after it.
    for (int i = step.Item; i != 0 && !chosen;
         i = ItemWithHotKey(FormItems, ItemCount, key, i + 1)) {
      Select(i);
      if (Item(i).Kind == FormKind::Label) {
        result = key;
        chosen = true;
      } else {
        EditItem(Item(i));
        RunAfterEdit();
      }
    }
    if (chosen) break;
  }
  if (ItemCount > 0) DrawItem(Current, false);
  return result;
}

}  // namespace warden
