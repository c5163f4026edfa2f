#include "terminal/directory.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "console/dialogs.h"
#include "console/help_keys.h"
#include "console/safe_text.h"
#include "support/file_access.h"
#include "support/text_utils.h"
#include "terminal/book_editor.h"
#include "terminal/syncterm_import_screen.h"

namespace warden {

namespace {

constexpr uint8_t ListAttr = 7;
constexpr uint8_t BarAttr = 0x19;
constexpr uint8_t SearchAttr = 0x78;
constexpr uint8_t HeadAttr = 0x70;
constexpr uint8_t FrameAttr = 0x08;
constexpr uint8_t LogoAttr = 0x09;
constexpr uint8_t ShadeAttr = 0x01;

// Control codes of the stored screen picture: a code 0-15 sets the foreground, 16-23 the
// background, 24 starts the next line.
constexpr uint8_t PictureNewLine = 24;

// "WARDEN" in block letters; '#' becomes a full block.
const char* const LogoRows[] = {
    "#   #  ###  ####  ####  ##### #   #", "#   # #   # #   # #   # #     ##  #",
    "# # # ##### ####  #   # ####  # # #", "## ## #   # #  #  #   # #     #  ##",
    "#   # #   # #   # ####  ##### #   #",
};

class TPicture {
 public:
  void Line(uint8_t attr, const std::string& text) {
    Colour(attr);
    for (char c : text) Bytes.push_back(static_cast<uint8_t>(c));
    Bytes.push_back(PictureNewLine);
  }
  // Runs of text in several colours on one line.
  void Part(uint8_t attr, const std::string& text) {
    Colour(attr);
    for (char c : text) Bytes.push_back(static_cast<uint8_t>(c));
  }
  void EndLine() { Bytes.push_back(PictureNewLine); }
  std::vector<uint8_t> Bytes;

 private:
  void Colour(uint8_t attr) {
    Bytes.push_back(static_cast<uint8_t>(attr & 0x0F));
    Bytes.push_back(static_cast<uint8_t>(16 + ((attr >> 4) & 0x07)));
  }
};

std::string Chars(uint8_t c, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(c));
}

// A frame line: left corner, n fill characters, right corner.
std::string FrameLine(uint8_t left, uint8_t fill, uint8_t right) {
  return Chars(left, 1) + Chars(fill, 78) + Chars(right, 1);
}

std::vector<uint8_t> DirectoryPicture() {
  TPicture p;
  p.Line(ShadeAttr, Chars(220, 80));
  p.Line(ShadeAttr, Chars(176, 80));
  for (const char* row : LogoRows) {
    std::string art(row);
    std::replace(art.begin(), art.end(), '#', static_cast<char>(219));
    const int left = (80 - static_cast<int>(art.size())) / 2;
    p.Part(ShadeAttr, Chars(177, left - 2) + "  ");
    p.Part(LogoAttr, art);
    p.Part(ShadeAttr, "  " + Chars(177, 80 - left - static_cast<int>(art.size()) - 2));
    p.EndLine();
  }
  p.Line(ShadeAttr, Chars(176, 80));
  p.Line(ShadeAttr, Chars(223, 80));
  p.Line(FrameAttr, Chars(178, 80));
  p.Line(HeadAttr, PadRight("  System Name                  Address                      "
                            "LastCall     Calls",
                            80));
  p.Line(FrameAttr, FrameLine(201, 205, 187));
  for (int y = 13; y <= 21; ++y) p.Line(FrameAttr, FrameLine(186, ' ', 186));
  p.Line(FrameAttr, FrameLine(200, 205, 188));
  p.Line(HeadAttr, PadRight(std::string(29, ' ') + "Warden Telnet Directory", 80));
  p.Line(FrameAttr, Chars(223, 80));
  p.Line(HeadAttr, PadRight(std::string(" ") + DirectoryHelp, 80));
  return p.Bytes;
}

}  // namespace

bool EnsurePhoneBook(TTerminalClient& client) {
  if (!FileIsPresent(client.BookFile)) {
    ShowMsgBox(client.Console, MsgNotice, "Creating phone book");
    client.BookState = BookRead::Whole;
    client.SaveBook();
    client.PhoneBookLoaded = true;
  } else if (!client.PhoneBookLoaded) {
    if (access(client.BookFile.c_str(), R_OK) != 0) {
      ShowMsgBox(client.Console, MsgOk, "Unable to read the phone book warden.phn");
      return false;
    }
    ShowMsgBox(client.Console, MsgNotice, "Loading phonebook");
    client.BookState = LoadPhoneBook(client.Book, client.BookFile);
    client.PhoneBookLoaded = true;
    // The sysop learns now, not at the first save, that his file will be kept as it is.
    if (client.BookState != BookRead::Whole)
      ShowMsgBox(client.Console, MsgOk,
                 "warden.phn is kept as it is: " + BookStateText(client.BookState));
  }
  return true;
}

std::string DirectoryRowText(const PhoneEntry& entry) {
  std::string address = entry.Address;
  if (entry.Port != 0) address += ":" + IntToText(entry.Port);
  return PadRight(entry.Name, 26) + "   " + PadRight(address, 26) + "   " +
         PadRight(entry.LastCall, 8) + "   " + PadLeft(entry.Calls, 6);
}

void ShowDirectorySearch(TOutput& console, const std::string& text) {
  std::string shown;
  if (!text.empty()) {
    const std::string tail = text.size() > 15 ? text.substr(text.size() - 15) : text;
    shown = "[" + ToLowerText(tail) + "]";
  }
  console.WriteXY(DirectorySearchColumn, DirectorySearchLine, SearchAttr, PadRight(shown, 17));
}

void DrawDirectoryScreen(TOutput& console) {
  const std::vector<uint8_t> picture = DirectoryPicture();
  console.LoadScreenImage(picture.data(), static_cast<int>(picture.size()), 80, 1, 1);
}

std::string DeleteQuestion(const PhoneEntry& entry, int n, bool utf8Terminal) {
  const std::string head = "Delete entry " + IntToText(n);
  const std::string& named = entry.Name.empty() ? entry.Address : entry.Name;
  if (named.empty()) return head + "?";
  return FitQuestion(head + ", ", named, "?", utf8Terminal);
}

bool InsertBlankEntry(PhoneBook& book, int c) {
  int j = c;
  while (j <= PhoneBookSize && !IsBlankEntry(book[j])) ++j;
  if (j > PhoneBookSize) return false;
  for (int k = j; k > c; --k) {
    book[k] = book[k - 1];
    book[k].Index = k;
  }
  InitPhoneEntry(book[c]);
  book[c].Index = c;
  return true;
}

void DeleteEntry(PhoneBook& book, int c) {
  for (int k = c; k < PhoneBookSize; ++k) {
    book[k] = book[k + 1];
    book[k].Index = k;
  }
  InitPhoneEntry(book[PhoneBookSize]);
  book[PhoneBookSize].Index = PhoneBookSize;
}

bool RunDirectory(TTerminalClient& client, PhoneEntry& chosen) {
  TOutput& console = client.Console;
  if (!EnsurePhoneBook(client)) return false;
  DrawDirectoryScreen(console);

  TMenuList list(console);
  list.NoFrame = true;
  list.ItemAttr = ListAttr;
  list.SelAttr = BarAttr;
  list.ExitKeys = std::string("\x04\x09\r\x1b");
  // ALT+E, Ins, Del, ALT+I (import a SyncTERM dialing directory) and F1.
  list.ExitExtKeys = std::string("\x12\x52\x53\x17\x3b");
  list.SetSearchProc(
      [&console](TMenuList&, const std::string& text) { ShowDirectorySearch(console, text); });

  for (;;) {
    list.Clear();
    const int32_t bar = std::clamp(client.DirectoryBar, 1, PhoneBookSize);
    list.Current = bar;
    list.TopItem = std::clamp(client.DirectoryTop, 1, bar);
    for (int i = 1; i <= PhoneBookSize; ++i)
      list.Add(SafeText(DirectoryRowText(client.Book[i]), console.UTF8Mode), 0);
    list.Open(1, DirectoryListTop, 80, DirectoryListBottom);
    client.DirectoryBar = list.Current;
    client.DirectoryTop = list.TopItem;
    PhoneEntry& entry = client.Book[list.Current];
    switch (list.ExitCode) {
      case Key::Enter:
        if (entry.Address.empty()) {
          ShowMsgBox(console, MsgOk, "Address is empty");
          break;
        }
        chosen = entry;
        return true;
      case 18:  // ALT+E
        EditPhoneEntry(client, list.Current);
        break;
      case 23:  // ALT+I
        RunSyncTermImport(client);
        break;
      case 9:  // Ctrl+I, Tab
      case Key::Insert:
        if (!InsertBlankEntry(client.Book, list.Current)) {
          ShowMsgBox(console, MsgOk, "No blank entries available");
          break;
        }
        client.SaveBook();
        break;
      case 4:  // Ctrl+D
      case Key::Delete:
        // The bar stays at the place, which now holds the entry that was below.
        if (AskYesNo(console, DeleteQuestion(entry, list.Current, console.UTF8Mode), StartOn::No) !=
            Answer::Yes)
          break;
        DeleteEntry(client.Book, list.Current);
        client.SaveBook();
        break;
      case Key::F1:
        ShowHelp(console, HelpScreen::Directory);
        break;
      case Key::Escape:
        return false;
      default:
        break;
    }
  }
}

}  // namespace warden
