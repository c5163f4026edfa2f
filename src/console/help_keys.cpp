#include "console/help_keys.h"

#include <algorithm>

#include "console/input.h"

namespace warden {

namespace {

constexpr uint8_t KeyAttr = 0x70;
constexpr uint8_t ActionAttr = 0x70;
constexpr uint8_t FootAttr = 0x78;
// The text's width: with the frame, its margins and the shadow the box stays clear of
// the screen's edges.
constexpr int TextWidth = HelpTextWidth;
constexpr char Foot[] = "Any key closes this list";

// One table per screen; README.md's tables hold the same rows, in the same order.
constexpr THelpKey MainKeys[] = {
    {"Up, Down", "highlight the node above or below; the list scrolls at its ends"},
    {"PgUp or Left, PgDn or Right", "five nodes up or down"},
    {"Home, End", "the first or the last node"},
    {"Enter", "the command menu of the highlighted node (only for a node in use)"},
    {"Space", "the terminal client's directory"},
    {"L", "the callers log: the last 500 sessions Warden saw, newest first"},
    {"F1 or ?", "this list of keys"},
    {"Escape", "end Warden (\"Warden Shutdown\")"},
};
constexpr THelpKey CommandMenuKeys[] = {
    {"S", "snoop: watch the node's screen live"},
    {"C", "chat with the node's user"},
    {"K", "kick the user off the node (asks first: \"Kick Fred Smith off node 3?\")"},
    {"G",
     "kill a ghost node: delete its status record and kick (asks first: \"Kill Ghost on Node 3 "
     "(Fred Smith)?\")"},
    {"Up, Down, Enter", "choose an item and take it"},
    {"F1 or ?", "this list of keys"},
    {"Escape", "close the menu, do nothing"},
};
constexpr THelpKey SnoopKeys[] = {
    {"Escape, ALT-X", "end the snoop; the node is told to stop copying its screen"},
    {"ALT-C", "chat with the user; the snoop goes on when the chat ends"},
    {"ALT-K", "kick the user (asks first) and end the snoop"},
    {"ALT-P", "start or stop a capture of what the node sends, into the transfer directory"},
    {"F1 or ?", "this list of keys"},
    {"any other key", "nothing: the node gets no keys from a snoop"},
};
constexpr THelpKey ChatKeys[] = {
    {"letters, digits, Backspace, Enter",
     "sent to the user as typed and shown in light blue (the user's text is light cyan)"},
    {"Escape", "end the chat for both sides"},
    {"F1", "this list of keys"},
    {"arrows, other function keys", "nothing"},
};
constexpr THelpKey DirectoryKeys[] = {
    {"Up, Down, PgUp, PgDn, Home, End", "move the bar through the 100 entries"},
    {"letters, digits",
     "search: the bar jumps to the next entry containing the text (shown in brackets on the line "
     "\"Warden Telnet Directory\"); Backspace shortens it, Ctrl-A finds the next match"},
    {"Enter", "call the entry (\"Address is empty\" when it has no address)"},
    {"ALT+E", "edit the entry in the book editor"},
    {"Ctrl+I (Tab) or Ins",
     "add a blank entry at the bar; the entries below move down into the first blank one (\"No "
     "blank entries available\" when there is none at or below the bar)"},
    {"Ctrl+D or Del",
     "delete the entry (asks \"Delete entry 12, Nowhere BBS?\"); the entries below move up"},
    {"ALT+I", "import a SyncTERM dialing directory into the blank entries (see below)"},
    {"F1", "this list of keys"},
    {"Escape", "back to the main screen"},
};
constexpr THelpKey SessionKeys[] = {
    {"ALT-X", "hang up (\"Connection terminated\")"},
    {"ALT-L",
     "send the entry's login: the user name and Enter, then the password and Enter once the remote "
     "has answered (its password prompt, or a second of quiet; at most 5 seconds)"},
    {"ALT-B", "the scrollback viewer"},
    {"ALT-E",
     "edit this entry in the book editor; switching the status bar off or on shows at once, other "
     "changes count from the next call"},
    {"ALT-T", "ZModem transfer: download or upload"},
    {"ALT-P", "start or stop a capture of what the remote sends, into the transfer directory"},
    {"ALT-Z", "this list of keys (F1 belongs to the remote system, like the other function keys)"},
    {"arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F10",
     "sent as the escape sequences BBSes expect (Up is ESC \"[A\", PgUp ESC \"[V\", Del the byte "
     "127, ...)"},
};
constexpr THelpKey ScrollbackKeys[] = {
    {"Up, Down", "one line back or forward"},
    {"PgUp, PgDn", "a page back or forward"},
    {"Home, End", "the oldest or the newest lines"},
    {"Space", "hide or show the status lines at the bottom"},
    {"/",
     "search: asks for a text, then shows the newest line holding it from the last line shown "
     "up (letter case ignored), the match highlighted"},
    {"n, N", "the next older or the next newer line holding the text"},
    {"S", "save the whole history as a text file in the transfer directory"},
    {"F1 or ?", "this list of keys"},
    {"Escape", "back to the session, its screen exactly as it was"},
};
constexpr THelpKey BookEditorKeys[] = {
    {"N, A, P, T, I, U, S",
     "edit that field: N name, A address, P port (P again: password), T protocol, I address "
     "family, U user name, S status bar"},
    {"O", "for an SSH entry: allow the older SSH algorithms (see \"Older SSH servers\")"},
    {"Up, Down, Enter", "choose a field and edit it"},
    {"Left, Right, Ctrl-Left, Ctrl-Right, Home, End, Backspace, Del",
     "edit the text of a field (Ctrl-Left and Ctrl-Right by words)"},
    {"Enter in a field", "leave the field (Escape does nothing inside a field)"},
    {"F1 or ?", "this list of keys (outside a field)"},
    {"Escape",
     "leave the editor; when something changed it asks \"Save changes?\": Y or Enter saves, N "
     "throws the changes away, Escape goes back into the editor"},
};
constexpr THelpKey UploadBrowserKeys[] = {
    {"Up, Down, PgUp, PgDn, Home, End", "move through the list that has the bar"},
    {"Enter",
     "in the file list: send that file; in the directory list: go into that directory (\"..\" is "
     "the one above)"},
    {"Right, Left", "from the file list to the directory list and back"},
    {"Tab", "file list, directory list, file mask, directory, file list again"},
    {"Enter in the file mask",
     "list the files matching it: * stands for any run of characters, ? for one; letter case "
     "counts, and the default *.* lists only names with a dot (* lists all)"},
    {"Enter in the directory",
     "go to the directory typed (relative to the one shown); one that cannot be entered stays in "
     "the field to be put right"},
    {"F1", "this list of keys (in the lists)"},
    {"Escape", "close the browser, nothing is sent"},
};
constexpr THelpKey TransferKeys[] = {
    {"Escape", "cancel the transfer; the remote is told, a partial download stays on disk"},
    {"ALT-X", "cancel the transfer and hang up"},
    {"F1 or ?", "this list of keys; the transfer goes on under it"},
    {"any other key", "nothing: keys typed during a transfer are dropped"},
    {"any key, once it has ended", "close the box that says how each file ended"},
};

constexpr THelpKey CallersLogKeys[] = {
    {"Up, Down, PgUp, PgDn, Home, End", "move the bar through the sessions, newest first"},
    {"Enter", "the session in full: its node, user, times and every action seen"},
    {"F1 or ?", "this list of keys"},
    {"Escape", "back to the main screen"},
};

constexpr THelpTable Tables[] = {
    {HelpScreen::Main, " Keys: Main screen ", "Main screen (the node list):", MainKeys},
    {HelpScreen::CommandMenu, " Keys: Command menu ",
     "Command menu (after Enter on a node):", CommandMenuKeys},
    {HelpScreen::Snoop, " Keys: Snoop ", "Snoop (watching a node):", SnoopKeys},
    {HelpScreen::Chat, " Keys: Chat ", "Chat:", ChatKeys},
    {HelpScreen::Directory, " Keys: Directory ",
     "Terminal client directory (Space on the main screen):", DirectoryKeys},
    {HelpScreen::Session, " Keys: Terminal session ",
     "Terminal session (a call in progress; everything else typed goes to the remote system):",
     SessionKeys},
    {HelpScreen::Scrollback, " Keys: Scrollback viewer ",
     "Scrollback viewer (ALT-B in a session; the lines that left the screen, 1000 unless "
     "`scrollback` sets more):",
     ScrollbackKeys},
    {HelpScreen::BookEditor, " Keys: Book editor ",
     "Book editor (ALT+E in the directory or in a session):", BookEditorKeys},
    {HelpScreen::UploadBrowser, " Keys: Upload browser ", "Upload browser:", UploadBrowserKeys},
    {HelpScreen::CallersLog, " Keys: Callers log ",
     "Callers log (L on the main screen):", CallersLogKeys},
    {HelpScreen::Transfer, " Keys: Transfer window ",
     "Transfer window (during a ZModem download or upload):", TransferKeys},
};

// Breaks text into lines of at most `width` at blanks (a key list thus after its commas);
// a word longer than a line is cut.
std::vector<std::string> Wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string rest = text;
  const auto room = static_cast<size_t>(std::max(width, 1));
  while (rest.size() > room) {
    size_t cut = rest.rfind(' ', room);
    if (cut == std::string::npos || cut == 0) {
      lines.push_back(rest.substr(0, room));
      rest.erase(0, room);
    } else {
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut + 1);
    }
  }
  lines.push_back(rest);
  return lines;
}

}  // namespace

std::span<const THelpTable> HelpTables() {
  return Tables;
}

const THelpTable& HelpTableOf(HelpScreen screen) {
  for (const THelpTable& table : Tables)
    if (table.Screen == screen) return table;
  return Tables[0];
}

std::vector<std::string> HelpLines(const THelpTable& table, int width) {
  std::vector<std::string> lines;
  const int actionWidth = width - KeyColumnWidth - 1;
  for (const THelpKey& key : table.Keys) {
    const std::vector<std::string> keys = Wrap(key.Keys, KeyColumnWidth);
    const std::vector<std::string> actions = Wrap(key.Action, actionWidth);
    for (size_t i = 0; i < std::max(keys.size(), actions.size()); ++i) {
      std::string line = i < keys.size() ? keys[i] : "";
      line.resize(static_cast<size_t>(KeyColumnWidth), ' ');
      line += " ";
      if (i < actions.size()) line += actions[i];
      lines.push_back(line);
    }
  }
  return lines;
}

void THelpBox::Open(HelpScreen screen, int top) {
  Close();
  CursorX = Console.CursorX;
  CursorY = Console.CursorY;
  Attr = Console.TextAttr;
  const THelpTable& table = HelpTableOf(screen);
  std::vector<std::string> lines = HelpLines(table, TextWidth);
  // The frame's two lines, and a blank line and the closing hint below the keys.
  const int most = Console.ScreenRows - 4;
  if (static_cast<int>(lines.size()) > most) lines.resize(static_cast<size_t>(std::max(most, 0)));
  const int height = static_cast<int>(lines.size()) + 4;
  int width = 0;
  for (const std::string& line : lines) width = std::max(width, static_cast<int>(line.size()));
  width = std::max({width, static_cast<int>(sizeof Foot) - 1,
                    static_cast<int>(std::string(table.Title).size())});
  const int x1 = (80 - (width + 4)) / 2 + 1;
  const int y1 = top > 0 ? top : std::max((Console.ScreenRows - height) / 2 + 1, 1);
  Box = std::make_unique<TMenuBox>(Console);
  Box->FrameStyle = 6;
  Box->Bevel = true;
  Box->Title = table.Title;
  Box->TitleAttr = 0x71;
  Box->Open(x1, y1, x1 + width + 3, y1 + height - 1);
  // Plain text only: a highlighted letter would look like a hot key of this box.
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int y = y1 + 1 + static_cast<int>(i);
    Console.WriteXY(x1 + 2, y, KeyAttr, line.substr(0, static_cast<size_t>(KeyColumnWidth)));
    if (line.size() > static_cast<size_t>(KeyColumnWidth))
      Console.WriteXY(x1 + 2 + KeyColumnWidth, y, ActionAttr, line.substr(KeyColumnWidth));
  }
  Console.WriteXY(x1 + 2, y1 + height - 2, FootAttr, Foot);
  Console.BufFlush();
}

void THelpBox::Close() {
  if (!Box) return;
  Box->Close();
  Box.reset();
  Console.CursorXY(CursorX, CursorY);
  Console.SetTextAttr(Attr);
  Console.BufFlush();
}

void ShowHelp(TOutput& console, HelpScreen screen) {
  THelpBox box(console);
  box.Open(screen);
  TInput keyboard;
  const uint8_t key = keyboard.ReadKey();
  // The scan code of an extended key is queued with its 0: it is part of the same key.
  if (key == 0) (void)keyboard.PopKey();
  box.Close();
}

}  // namespace warden
