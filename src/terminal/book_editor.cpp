#include "terminal/book_editor.h"

#include "console/dialogs.h"
#include "console/help_keys.h"
#include "console/menu_box.h"
#include "console/menu_form.h"

namespace warden {

bool EditPhoneEntry(TTerminalClient& client, int n) {
  if (n < 1 || n > PhoneBookSize) return false;
  TOutput& console = client.Console;
  PhoneEntry work = client.Book[n];

  TMenuBox box(console);
  box.TitleAttr = 0x71;
  box.Title = " Book Editor ";
  box.Open(17, 8, 63, 19);

  TMenuForm form(console);
  form.HelpWidth = 0;
  constexpr int LabelX = 19, FieldX = 32, LabelWidth = 11;
  form.AddString('N', " Name      ", LabelX, 10, FieldX, 10, LabelWidth, 26,
                 static_cast<int>(MaxEntryName), work.Name, "");
  form.AddString('A', " Address   ", LabelX, 11, FieldX, 11, LabelWidth, 30,
                 static_cast<int>(MaxEntryAddress), work.Address, "");
  form.AddWord('P', " Port      ", LabelX, 12, FieldX, 12, LabelWidth, 7, 0, 65535, work.Port, "");
  // The whole field may be typed, so that 70000 shows as typed and is refused, not cut.
  form.FormItems.back().MaxLength = 7;
  form.FormItems.back().RangeMessage = PortRangeMessage;
  form.AddToggle('T', " Protocol  ", LabelX, 13, FieldX, 13, LabelWidth, 6, Protocol::Telnet,
                 Protocol::Ssh, ProtocolChoices, work.Protocol, "");
  form.AddToggle('I', " IP Type   ", LabelX, 14, FieldX, 14, LabelWidth, 12, IPType::V4,
                 IPType::V6ThenV4, IPTypeChoices, work.IPType, "");
  form.AddString('U', " User Name ", LabelX, 15, FieldX, 15, LabelWidth, 30,
                 static_cast<int>(MaxEntryUser), work.User, "");
  form.AddPassword('P', " Password  ", LabelX, 16, FieldX, 16, LabelWidth, 20,
                   static_cast<int>(MaxEntryPassword), work.Password, "");
  form.OnHelp = [&console] { ShowHelp(console, HelpScreen::BookEditor); };
  form.AddYesNo('S', " StatusBar ", LabelX, 17, FieldX, 17, LabelWidth, 3, work.StatusBar, "");
  // Only an SSH call has algorithms to choose: the line is there while the protocol is SSH.
  const int itemsWithoutOlder = form.ItemCount;
  const auto showOlderSsh = [&] {
    const bool wanted = work.Protocol == Protocol::Ssh;
    const bool shown = form.ItemCount > itemsWithoutOlder;
    if (wanted == shown) return false;
    if (wanted) {
      form.AddYesNo('O', " Older SSH ", LabelX, 18, FieldX, 18, LabelWidth, 3, work.OlderSsh, "");
    } else {
      form.RemoveLast();
      console.WriteXY(LabelX - 1, 18, box.FaceAttr, std::string(63 - LabelX, ' '));
    }
    return true;
  };
  (void)showOlderSsh();
  form.AfterEdit = showOlderSsh;
  // Escape at the question means "back", as everywhere else: into the form again, the
  // edits kept, rather than thrown away by the key that leaves screens.
  Answer answer = Answer::No;
  do {
    form.Execute();
    answer = form.Changed ? AskYesNo(console, "Save changes?", StartOn::Yes) : Answer::No;
  } while (answer == Answer::Escape && form.Input.Keyboard.InputOpen);

  bool saved = false;
  if (answer == Answer::Yes) {
    work.Index = n;
    client.Book[n] = work;
    client.SaveBook();
    saved = true;
  }
  box.Close();
  return saved;
}

}  // namespace warden
