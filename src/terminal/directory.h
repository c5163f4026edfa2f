#pragma once
// The directory: the terminal client's home screen, a list of the 100 phone book entries
// to call, add, delete and edit.
#include <string>

#include "console/menu_list.h"
#include "terminal/terminal_client.h"

namespace warden {

inline constexpr char DirectoryHelp[] =
    "ENTER: Call   ALT+E: Edit   CTRL+I/INS: Add   CTRL+D/DEL: Delete  ESCAPE: Quit";
inline constexpr int DirectoryListTop = 12;
inline constexpr int DirectoryListBottom = 22;
inline constexpr int DirectorySearchLine = 23;
inline constexpr int DirectorySearchColumn = 3;

// Reads the book once per visit, or creates "warden.phn" from the table when there is
// none yet. False (after saying so) when the file is there but cannot be read: the blank
// table the loader would give must not be saved over the sysop's book.
bool EnsurePhoneBook(TTerminalClient& client);

// The 75 characters of entry's list row: name, address (with ":port"), last call, calls.
std::string DirectoryRowText(const PhoneEntry& entry);

// The search text on line 23: in brackets, lower case, the last 15 characters; blanks when
// there is none.
void ShowDirectorySearch(TOutput& console, const std::string& text);

// Draws the directory's frame, logo and help line.
void DrawDirectoryScreen(TOutput& console);

// Shows the directory until an entry with an address is called (true, `chosen` a copy of
// it) or Escape (false); false at once when the book cannot be read.
bool RunDirectory(TTerminalClient& client, PhoneEntry& chosen);

// "Delete entry 12, Nowhere BBS?": the entry's number and name (its address when it has
// no name), cut to fit the box.
std::string DeleteQuestion(const PhoneEntry& entry, int n, bool utf8Terminal);

// Moves entries c..j-1 down one place and puts a fresh entry at c; j is the first blank
// entry at or after c. False (book unchanged) when there is none.
bool InsertBlankEntry(PhoneBook& book, int c);
// Moves entries c+1..100 up one place and puts a fresh entry at 100.
void DeleteEntry(PhoneBook& book, int c);

}  // namespace warden
