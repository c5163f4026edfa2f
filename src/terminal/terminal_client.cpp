/*
 * Frames one visit to the terminal client: the table and the directory position start afresh, the
 * directory and the calls then alternate until RunDirectory answers false, and the console is
 * reset for the main screen. SaveBook works on the same client state, writing the table or telling
 * the sysop why it did not.
 */
#include "terminal/terminal_client.h"

#include "console/dialogs.h"
#include "terminal/directory.h"
#include "terminal/session.h"

namespace warden {

void TTerminalClient::SaveBook() {
  if (BookState != BookRead::Whole) {
    ShowMsgBox(Console, MsgOk,
               "Unable to save the phone book warden.phn: " + BookStateText(BookState));
    return;
  }
  if (SavePhoneBook(Book, BookFile, BeforeBookRename)) return;
  // Asked only after a save has failed, to choose the message.
  if (PhoneBookReadOnly(BookFile))
    ShowMsgBox(Console, MsgOk, "Cannot write the phone book warden.phn: it is read-only");
  else
    ShowMsgBox(Console, MsgOk, "Unable to save the phone book warden.phn");
}

std::string BookStateText(BookRead state) {
  switch (state) {
    case BookRead::Partial:
      return "it holds more than Warden reads";
    case BookRead::NotABook:
      return "it is not a phone book";
    default:
      return "";
  }
}

void RunTerminal(TTerminalClient& client) {
  InitPhoneBook(client.Book);
  client.PhoneBookLoaded = false;
  client.DirectoryBar = client.DirectoryTop = 1;
  for (;;) {
    client.Console.SetWindowTitle("Warden/Terminal");
    // Declared inside the loop, so one call's entry does not carry over into the next round.
    PhoneEntry chosen;
    if (!RunDirectory(client, chosen)) break;
    DialEntry(client, chosen);
  }
  // The main screen is drawn afresh on a clean screen; what it shows is no session's.
  TConsoleScrollback& console = client.Console;
  console.ScrollEnabled = false;
  console.SetWindow(1, 1, 80, 25, true);
  console.SetTextAttr(7);
  console.ClearScreen();
}

}  // namespace warden
