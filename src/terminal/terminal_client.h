#pragma once
// The terminal client's state for one visit from the main screen: the console and keyboard
// it borrows from the program, what it needs of the BBS's configuration and of the
// monitor's settings (handed in, so the client depends on nothing above it), the phone
// book, and the screens other parts of the program lend it.
#include <functional>
#include <string>

#include "bbs/records.h"
#include "console/console_scrollback.h"
#include "console/input.h"
#include "net/socket_base.h"
#include "terminal/phone_book.h"

namespace warden {

// The monitor's settings the client uses.
struct TerminalSettings {
  std::string TransferDir;  // ends in "/"
  bool AutoZmodem = true;
  // "overwrite = yes" in the settings.
  bool Overwrite = false;
  // The transfer directory is the default one, made when a transfer first needs it.
  bool MakeTransferDir = false;
};

// ZModem transfers on a session's connection. Until a transfer screen is lent, ALT-T offers
// the choice and the automatic start is recognised, but nothing is transferred.
// The transfer drivers; each answers true when the sysop asked to hang up during it. An
// upload is told whether the remote has started it (its rz waits for a sender).
struct TTransferScreens {
  std::function<bool(TSocketBase& socket)> Download;
  std::function<bool(TSocketBase& socket, bool remoteWaits)> Upload;
};

struct TTerminalClient {
  TTerminalClient(TConsoleScrollback& console, TInput& keyboard, const BbsConfig& config,
                  TerminalSettings settings)
      : Console(console), Keyboard(keyboard), Config(config), Settings(std::move(settings)) {}

  TConsoleScrollback& Console;
  TInput& Keyboard;
  const BbsConfig& Config;
  TerminalSettings Settings;
  TTransferScreens Transfers;

  PhoneBook Book;
  // The book has been read from the file (or the file made) during this visit.
  bool PhoneBookLoaded = false;
  std::string BookFile = PhoneBookFileName;
  // How much of BookFile the table holds: a file not read whole is never replaced.
  BookRead BookState = BookRead::Whole;
  // The directory's bar and the entry on its first row: kept across the calls, edits,
  // adds and deletes of one visit, so that the next ALT+E edits the entry the sysop was on.
  int32_t DirectoryBar = 1;
  int32_t DirectoryTop = 1;
  // Handed to each save of the book, just before the new file replaces the old one.
  BeforeReplace BeforeBookRename = nullptr;

  // Writes the table to BookFile. A save that fails is told, or the sysop would go on
  // believing in changes that end with the visit; the table keeps them, and the next
  // save that works writes them all. A file the table does not hold whole (BookState) is
  // left as it is, and the sysop is told.
  void SaveBook();
};

// Why a phone book file is not held whole ("it is not a phone book"); empty for Whole.
std::string BookStateText(BookRead state);

// The client's entry point from the main screen: a fresh table, then the directory and the
// calls made from it, until the sysop leaves the directory with Escape.
void RunTerminal(TTerminalClient& client);

}  // namespace warden
