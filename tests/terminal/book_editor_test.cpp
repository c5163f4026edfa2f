// The book editor on the console mirror: its form, and what leaving it does to the table
// and the file.
#include "terminal/book_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "temp_dir.h"

namespace warden {
namespace {

class BookEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    Client.BookFile = Dir / "warden.phn";
    InitPhoneBook(Client.Book);
    Client.Book[2].User = "sysop";
    Client.Book[2].Password = "secret";
    ASSERT_TRUE(SavePhoneBook(Client.Book, Client.BookFile));
  }
  // Runs the editor on entry n with the keys typed; the screen before and the file's
  // change time are kept for comparison.
  bool Edit(int n, const std::string& keys) {
    for (int y = 1; y <= 25; ++y) Tc->WriteXY(1, y, 0x1E, std::string(80, 'a' + y % 26));
    Tc->GetScreenImage(1, 1, 80, 25, Before);
    FileTime = ChangeTime();
    KeyFeed feed(Tc.Con, keys);
    Tc.ClearOutput();
    return EditPhoneEntry(Client, n);
  }
  long long ChangeTime() const {
    struct stat st {};
    if (stat(Client.BookFile.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_ino) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  void ExpectScreenPutBack() {
    ScreenImage after;
    Tc->GetScreenImage(1, 1, 80, 25, after);
    for (int y = 1; y <= 25; ++y)
      for (int x = 1; x <= 80; ++x)
        ASSERT_EQ(after.Cells[y - 1][x - 1], Before.Cells[y - 1][x - 1]) << x << "," << y;
  }

  test::TTempDir Dir;
  TestConsole Tc;
  TInput Keyboard{-1, -1};
  BbsConfig Config;
  TTerminalClient Client{Tc.Con, Keyboard, Config, TerminalSettings{}};
  ScreenImage Before{};
  long long FileTime = 0;
};

TEST_F(BookEditorTest, TheFormShowsEveryFieldOfTheEntry) {
  // What the form drew before the keys ran out (which leaves it as Escape does).
  KeyFeed feed(Tc.Con, "");
  EXPECT_FALSE(EditPhoneEntry(Client, 2));
  const std::string out = Tc.Output();
  for (const char* text : {" Book Editor ", " Name      ", " Address   ", " Port      ",
                           " Protocol  ", " IP Type   ", " User Name ", " Password  ",
                           " StatusBar ", "Local Login RLOGIN", "RLOGIN", "IPV4", "sysop"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
  // The password is shown masked.
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

TEST_F(BookEditorTest, TheOlderSshLineIsThereForSshEntriesOnly) {
  for (int n = 1; n <= 3; ++n) {
    KeyFeed feed(Tc.Con, "");
    Tc.ClearOutput();
    EXPECT_FALSE(EditPhoneEntry(Client, n));
    const bool shown = Tc.Output().find(" Older SSH ") != std::string::npos;
    EXPECT_EQ(shown, Client.Book[n].Protocol == Protocol::Ssh) << n;
  }
}

TEST_F(BookEditorTest, TimingTheOlderSshFlagIsSwitchedAndSaved) {
  bool saved = false;
  {
    KeyFeed keys(Tc.Con, KeyParts{"o\x1b", "y"});
    saved = EditPhoneEntry(Client, 3);
  }
  EXPECT_TRUE(saved);
  EXPECT_TRUE(Client.Book[3].OlderSsh);
  PhoneBook onDisk;
  LoadPhoneBook(onDisk, Client.BookFile);
  EXPECT_TRUE(onDisk[3].OlderSsh);
  EXPECT_FALSE(onDisk[2].OlderSsh);
}

// Texts from the file are shown, and edited, with their control bytes as the placeholder;
// the text itself is kept as it was.
TEST_F(BookEditorTest, ControlBytesOfTheEntryAreNotSentToTheTerminal) {
  Client.Book[2].Name = "\x1b[?1000hX";
  Client.Book[2].User = "\x1b]52;c;aGk=\a";
  const PhoneEntry before = Client.Book[2];
  EXPECT_FALSE(Edit(2, "n\ru\r\x1b"));
  const std::string out = Tc.Output();
  EXPECT_EQ(out.find("\x1b[?1000h"), std::string::npos);
  EXPECT_EQ(out.find("\x1b]52"), std::string::npos);
  EXPECT_NE(out.find("\xfa[?1000hX"), std::string::npos);
  EXPECT_NE(out.find("\xfa]52;c;aGk=\xfa"), std::string::npos);
  EXPECT_EQ(Client.Book[2], before);
}

// The line comes and goes with the protocol while the form is open: switched to SSH the
// entry can allow older algorithms at once, switched away the key O does nothing.
TEST_F(BookEditorTest, TimingTheOlderSshLineFollowsTheProtocol) {
  {
    KeyFeed keys(Tc.Con, KeyParts{"tto\x1b", "y"});  // TELNET -> RLOGIN -> SSH, then Older SSH: Yes
    EXPECT_TRUE(EditPhoneEntry(Client, 1));
  }
  EXPECT_EQ(Client.Book[1].Protocol, Protocol::Ssh);
  EXPECT_TRUE(Client.Book[1].OlderSsh);
  {
    KeyFeed keys(Tc.Con,
                 KeyParts{"totto\x1b", "y"});  // SSH -> TELNET (O: nothing) -> ... -> SSH, O: Yes
    EXPECT_TRUE(EditPhoneEntry(Client, 3));
  }
  EXPECT_EQ(Client.Book[3].Protocol, Protocol::Ssh);
  EXPECT_TRUE(Client.Book[3].OlderSsh);
  {
    KeyFeed keys(Tc.Con,
                 KeyParts{"ttto\x1b", "y"});  // SSH -> TELNET -> RLOGIN -> SSH, O: Yes -> No
    EXPECT_TRUE(EditPhoneEntry(Client, 3));
  }
  EXPECT_FALSE(Client.Book[3].OlderSsh);
}

TEST_F(BookEditorTest, LeavingWithoutAChangeAsksNothingAndWritesNothing) {
  const PhoneBook before = Client.Book;
  EXPECT_FALSE(Edit(2, "\x1b"));
  EXPECT_EQ(Tc.Output().find("Save changes?"), std::string::npos);
  EXPECT_EQ(Client.Book, before);
  EXPECT_EQ(ChangeTime(), FileTime);
  ExpectScreenPutBack();
}

TEST_F(BookEditorTest, TimingAChangeAnsweredNoIsDropped) {
  const PhoneBook before = Client.Book;
  for (int y = 1; y <= 25; ++y) Tc->WriteXY(1, y, 0x1E, std::string(80, 'a' + y % 26));
  Tc->GetScreenImage(1, 1, 80, 25, Before);
  FileTime = ChangeTime();
  Tc.ClearOutput();
  {
    KeyFeed keys(Tc.Con, KeyParts{"nX\r\x1b", "n"});
    EXPECT_FALSE(EditPhoneEntry(Client, 2));
  }
  EXPECT_NE(Tc.Output().find("Save changes?"), std::string::npos);
  EXPECT_EQ(Client.Book, before);
  EXPECT_EQ(ChangeTime(), FileTime);
  ExpectScreenPutBack();
}

TEST_F(BookEditorTest, TimingAChangeAnsweredYesIsSavedAtItsPlace) {
  for (int y = 1; y <= 25; ++y) Tc->WriteXY(1, y, 0x1E, std::string(80, 'a' + y % 26));
  Tc->GetScreenImage(1, 1, 80, 25, Before);
  bool saved = false;
  {
    KeyFeed keys(Tc.Con, KeyParts{"nNew BBS\raexample.org\rs\x1b", "y"});
    saved = EditPhoneEntry(Client, 4);
  }
  EXPECT_TRUE(saved);
  EXPECT_EQ(Client.Book[4].Name, "New BBS");
  EXPECT_EQ(Client.Book[4].Address, "example.org");
  EXPECT_FALSE(Client.Book[4].StatusBar);
  EXPECT_EQ(Client.Book[4].Index, 4);
  PhoneBook onDisk;
  LoadPhoneBook(onDisk, Client.BookFile);
  EXPECT_EQ(onDisk[4].Name, "New BBS");
  EXPECT_EQ(onDisk[4].Address, "example.org");
  EXPECT_FALSE(onDisk[4].StatusBar);
  EXPECT_EQ(onDisk[2].Password, "secret");
  ExpectScreenPutBack();
}

// A port the field cannot hold is refused with a message, and what was typed stays in the
// field: correcting it (two Backspaces here) gives the port meant, nothing is clamped.
TEST_F(BookEditorTest, TimingAPortOutsideTheRangeIsRefusedAndLeftToCorrect) {
  struct Case {
    std::vector<std::string> Parts;  // keys, with a pause after each message
    int Refusals;
    uint16_t Port;
  };
  // "p" edits the port and then the password, which shares its hot key: its Enter is the
  // one before the Escape.
  const Case cases[] = {
      {{"p\x19"
        "70000\r",
        "\r", "\b\b\r\r\x1b", "y"},
       1,
       700},
      {{"p\x19"
        "abc-99999\r",
        "\r", "\b\b\b\b\r", "\r",
        "\x19"
        "23\r\r\x1b",
        "y"},
       2,
       23},
      {{"p\x19\r", "\r", "65535\r\r\x1b", "y"}, 1, 65535},
      {{"p\x19"
        "0\r\r\x1b",
        "y"},
       0,
       0},
  };
  for (const Case& c : cases) {
    Client.Book[4].Port = 99;
    Tc.ClearOutput();
    {
      KeyFeed keys(Tc.Con, c.Parts);
      EXPECT_TRUE(EditPhoneEntry(Client, 4)) << c.Parts[0];
    }
    const std::string out = Tc.Output();
    int shown = 0;
    for (std::size_t at = out.find(PortRangeMessage); at != std::string::npos;
         at = out.find(PortRangeMessage, at + 1))
      ++shown;
    EXPECT_EQ(shown, c.Refusals) << c.Parts[0];
    EXPECT_EQ(Client.Book[4].Port, c.Port) << c.Parts[0];
    PhoneBook onDisk;
    LoadPhoneBook(onDisk, Client.BookFile);
    EXPECT_EQ(onDisk[4].Port, c.Port) << c.Parts[0];
  }
}

}  // namespace
}  // namespace warden
