#include "app/callers_screen.h"

#include <algorithm>

#include "console/dialogs.h"
#include "console/help_keys.h"
#include "console/safe_text.h"
#include "support/new_file.h"
#include "support/termination.h"
#include "support/text_utils.h"

namespace warden {
namespace {

constexpr uint8_t TitleAttr = 0x1F, HeadAttr = 0x0F, RowAttr = 0x07, SelectedAttr = 0x1F;
constexpr uint8_t HelpAttr = 0x1F;
constexpr int UserWidth = 22;
constexpr char HeadText[] = "  Node  User                   First seen        Last   Actions";
constexpr char HelpText[] =
    " ESC/Back   ARROWS PGUP PGDN HOME END/Move   ENTER/Every action   F1/Keys";

std::string JoinedActions(const CallerSession& session) {
  std::string text;
  for (const std::string& action : session.Actions) text += (text.empty() ? "" : ", ") + action;
  return text;
}

}  // namespace

std::string CallerRowText(const CallerSession& session, bool utf8Terminal) {
  const std::string row =
      PadLeft(IntToText(session.Node), 6) + "  " +
      PadRight(SafeText(session.User, utf8Terminal).substr(0, UserWidth), UserWidth) + " " +
      session.FirstSeen.substr(0, 16) + "  " + session.LastSeen.substr(11, 5) + "  " +
      SafeText(JoinedActions(session), utf8Terminal);
  return PadRight(row.substr(0, 79), 79);
}

TCallersList::TCallersList(TOutput& console, TInput& keyboard, std::vector<CallerSession> sessions)
    : Console(console), Keyboard(keyboard), Sessions(std::move(sessions)) {}

void TCallersList::Draw() {
  Console.SetTextAttr(7);
  Console.ClearScreen();
  Console.WriteXY(1, 1, TitleAttr,
                  PadRight(" Callers log: the last " + IntToText(Count()) +
                               (Count() == 1 ? " session" : " sessions") + ", newest first",
                           80));
  Console.WriteXY(1, 2, HeadAttr, PadRight(HeadText, 80));
  for (int r = 0; r < CallerRows; ++r) {
    const int i = Top + r;
    const std::string text = i < Count()
                                 ? CallerRowText(Sessions[static_cast<size_t>(i)], Console.UTF8Mode)
                                 : std::string(79, ' ');
    Console.WriteXY(1, CallerFirstLine + r, i == Selected ? SelectedAttr : RowAttr, text);
  }
  Console.WriteXY(1, 25, HelpAttr, PadRight(HelpText, 79));
  Console.BufFlush();
}

bool TCallersList::HandleKey(uint8_t key, uint8_t scan) {
  if (key == Key::Escape) return false;
  if ((key == 0 && scan == Key::F1) || key == '?') {
    ShowHelp(Console, HelpScreen::CallersLog);
    return true;
  }
  if (key == Key::Enter) {
    if (Count() > 0) ShowDetails();
    Draw();
    return true;
  }
  if (key != 0) return true;
  const int last = std::max(Count() - 1, 0);
  switch (scan) {
    case Key::Up:
      Selected = std::max(Selected - 1, 0);
      break;
    case Key::Down:
      Selected = std::min(Selected + 1, last);
      break;
    case Key::PgUp:
      Selected = std::max(Selected - CallerRows, 0);
      break;
    case Key::PgDn:
      Selected = std::min(Selected + CallerRows, last);
      break;
    case Key::Home:
      Selected = 0;
      break;
    case Key::End:
      Selected = last;
      break;
    default:
      return true;
  }
  if (Selected < Top) Top = Selected;
  if (Selected >= Top + CallerRows) Top = Selected - CallerRows + 1;
  Draw();
  return true;
}

void TCallersList::ShowDetails() {
  const CallerSession& s = Sessions[static_cast<size_t>(Selected)];
  const bool utf8 = Console.UTF8Mode;
  for (int y = CallerFirstLine; y <= 24; ++y) Console.WriteXY(1, y, RowAttr, std::string(79, ' '));
  Console.WriteXY(2, 3, HeadAttr, "Node " + IntToText(s.Node) + ": " + SafeText(s.User, utf8));
  Console.WriteXY(2, 4, RowAttr, "First seen " + s.FirstSeen + ", last seen " + s.LastSeen);
  int y = 6;
  for (const std::string& action : s.Actions)
    Console.WriteXY(4, y++, RowAttr, SafeText(action, utf8));
  Console.WriteXY(1, 25, HelpAttr, PadRight(" Any key/Back to the list", 79));
  Console.BufFlush();
  const uint8_t key = Keyboard.ReadKey();
  if (key == 0) (void)Keyboard.PopKey();
}

void TCallersList::Run() {
  Console.SetWindowTitle("Warden/Callers");
  Draw();
  while (!TerminationPending()) {
    const uint8_t key = Keyboard.ReadKey();
    const uint8_t scan = key == 0 ? Keyboard.PopKey() : 0;
    if (key == 0 && scan == 0 && !Keyboard.InputOpen) break;
    if (!HandleKey(key, scan)) break;
  }
}

void ShowCallersList(TOutput& console, TInput& keyboard, const std::string& path) {
  std::vector<CallerSession> sessions;
  const LogRead read = ReadCallersLog(path, sessions);
  if (read == LogRead::Unreadable) {
    ShowMsgBox(console, MsgOk, MessageWithPath("Unable to read the callers log ", path));
    return;
  }
  if (sessions.empty()) {
    ShowMsgBox(console, MsgOk, "No callers logged yet");
    return;
  }
  TCallersList list(console, keyboard, std::move(sessions));
  list.Run();
}

}  // namespace warden
