// The directory on the console mirror: its rows, the search display, the moves of add and
// delete, and a run with typed keys against a real phone book file.
#include "terminal/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "console/key_feed.h"
#include "console/safe_text.h"
#include "console/test_console.h"
#include "file_text.h"
#include "support/text_utils.h"
#include "temp_dir.h"

namespace warden {
namespace {

PhoneEntry Entry(const std::string& name, const std::string& address, uint16_t port,
                 const std::string& last, const std::string& calls) {
  PhoneEntry e;
  InitPhoneEntry(e);
  e.Name = name;
  e.Address = address;
  e.Port = port;
  e.LastCall = last;
  e.Calls = calls;
  return e;
}

TEST(DirectoryRowTest, ColumnsOfARow) {
  struct Case {
    PhoneEntry E;
    std::string Row;
  };
  const std::string longAddress = "a-very-long-host-name.example.org";
  const Case cases[] = {
      {Entry("Test BBS", "10.1.2.3", 2323, "12/21/26", "7"),
       "Test BBS                     10.1.2.3:2323                12/21/26        7"},
      {Entry("Local", "localhost", 0, "00/00/00", "0"),
       "Local                        localhost                    00/00/00        0"},
      {Entry(std::string(30, 'N'), longAddress, 23, "", "12345"),
       std::string(26, 'N') + "   " + longAddress.substr(0, 26) + "   " + std::string(8, ' ') +
           "    12345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryRowText(c.E), c.Row);
    EXPECT_EQ(DirectoryRowText(c.E).size(), 75u);
  }
}

TEST(DirectoryBookTest, InsertUsesTheFirstBlankAtOrBelowTheBar) {
  PhoneBook book;
  InitPhoneBook(book);
  ASSERT_TRUE(InsertBlankEntry(book, 1));
  EXPECT_TRUE(IsBlankEntry(book[1]));
  EXPECT_EQ(book[2].Name, "Local Login TELNET");
  EXPECT_EQ(book[4].Name, "Local Login SSH");
  for (int i = 1; i <= PhoneBookSize; ++i) EXPECT_EQ(book[i].Index, i);

  // On entry 100 only a blank entry 100 makes room, and stays where it is.
  ASSERT_TRUE(InsertBlankEntry(book, 100));
  EXPECT_TRUE(IsBlankEntry(book[100]));
  book[100].Name = "Last";
  const PhoneBook full = book;
  EXPECT_FALSE(InsertBlankEntry(book, 100));
  EXPECT_EQ(book, full);

  // An entry without a call count is not blank, so it is not taken.
  PhoneBook noCalls;
  InitPhoneBook(noCalls);
  for (int i = 4; i <= PhoneBookSize; ++i) noCalls[i].Calls = "";
  const PhoneBook kept = noCalls;
  EXPECT_FALSE(InsertBlankEntry(noCalls, 4));
  EXPECT_EQ(noCalls, kept);
}

TEST(DirectoryBookTest, DeleteMovesTheRestUpAndLeavesABlankAt100) {
  PhoneBook book;
  InitPhoneBook(book);
  book[100].Name = "Hundred";
  DeleteEntry(book, 1);
  EXPECT_EQ(book[1].Name, "Local Login RLOGIN");
  EXPECT_EQ(book[2].Name, "Local Login SSH");
  EXPECT_EQ(book[99].Name, "Hundred");
  EXPECT_TRUE(IsBlankEntry(book[100]));
  for (int i = 1; i <= PhoneBookSize; ++i) EXPECT_EQ(book[i].Index, i);
}

TEST(DirectoryScreenTest, SearchTextShowsLowerCaseInBracketsOnLine23) {
  TestConsole tc;
  DrawDirectoryScreen(tc.Con);
  ShowDirectorySearch(tc.Con, "SSH");
  EXPECT_EQ(tc.Line(23).substr(2, 17), "[ssh]            ");
  EXPECT_EQ(tc.AttrAt(3, 23), 0x78);
  ShowDirectorySearch(tc.Con, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(tc.Line(23).substr(2, 17), "[fghijklmnopqrst]");
  ShowDirectorySearch(tc.Con, "");
  EXPECT_EQ(tc.Line(23).substr(2, 17), std::string(17, ' '));
  EXPECT_EQ(tc.Line(23).substr(29, 23), "Warden Telnet Directory");
}

class DirectoryRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dir.Ok()); }
  // Runs the directory on the given keys; the result and the chosen entry are kept.
  bool Run(const std::string& keys) {
    KeyFeed feed(Tc.Con, keys);
    TInput& keyboard = feed.Keyboard();
    TTerminalClient client(Tc.Con, keyboard, Config, TerminalSettings{});
    client.BookFile = Dir / "warden.phn";
    InitPhoneBook(client.Book);
    const bool called = RunDirectory(client, Chosen);
    Book = client.Book;
    return called;
  }
  test::TTempDir Dir;
  TestConsole Tc;
  BbsConfig Config;
  PhoneBook Book;
  PhoneEntry Chosen;
};

TEST_F(DirectoryRunTest, TheScreenAndItsRows) {
  EXPECT_FALSE(Run("\x1b"));
  EXPECT_EQ(Tc.Line(11).substr(2, 11), "System Name");
  EXPECT_EQ(Tc.Line(11).substr(31, 7), "Address");
  EXPECT_EQ(Tc.Line(11).substr(60, 8), "LastCall");
  EXPECT_EQ(Tc.Line(11).substr(73, 5), "Calls");
  EXPECT_EQ(Tc.AttrAt(3, 11), 0x70);
  EXPECT_EQ(Tc.Line(13).substr(1, 77),
            " Local Login TELNET           localhost                    00/00/00        0 ");
  EXPECT_EQ(Tc.AttrAt(2, 13), 0x19);
  EXPECT_EQ(Tc.AttrAt(2, 14), 0x07);
  EXPECT_EQ(Tc.Line(16).substr(1, 77), PadRight(" " + DirectoryRowText(Book[4]) + " ", 77));
  EXPECT_EQ(Tc.Trimmed(25), std::string(" ") + DirectoryHelp);
}

// Names and addresses from the file reach the terminal without their control bytes: no
// mouse reporting, keyboard lock, reverse screen or clipboard write from a phone book.
TEST_F(DirectoryRunTest, ControlBytesInTheBookAreDrawnAsThePlaceholder) {
  const std::string evil[] = {"\x1b[?1000h", "\x1b[2h", "\x1b[?5h", "\x1b]52;c;aGk=\a",
                              "\x9b"
                              "5n"};
  {
    std::ofstream out(Dir / "warden.phn", std::ios::binary);
    out << "[1]\n\taddress=" << evil[0] << "host\n\tname=A" << evil[1] << evil[2] << "\n"
        << "[2]\n\tname=" << evil[3] << "\n\taddress=b" << evil[4] << "\n";
  }
  Tc.ClearOutput();
  EXPECT_FALSE(Run("\x1b"));
  const std::string out = Tc.Output();
  for (const std::string& sequence : evil)
    EXPECT_EQ(out.find(sequence), std::string::npos) << sequence.substr(1);
  for (const char* part : {"[?1000h", "]52;c;aGk="})
    EXPECT_EQ(out.find(std::string("\x1b") + part), std::string::npos) << part;
  const std::string dot(1, SafeTextPlaceholder);
  EXPECT_EQ(Tc.Line(13).substr(2, 11), "A" + dot + "[2h" + dot + "[?5h ");
  EXPECT_EQ(Tc.Line(13).substr(31, 12), dot + "[?1000hhost");
  EXPECT_EQ(Tc.Line(14).substr(2, 13), dot + "]52;c;aGk=" + dot + " ");
  EXPECT_EQ(Tc.Line(14).substr(31, 4), "b" + dot + "5n");
}

TEST_F(DirectoryRunTest, EnterCallsAnEntryWithAnAddressOnly) {
  // Down twice, Enter on the SSH login.
  EXPECT_TRUE(Run(Ext(Key::Down) + Ext(Key::Down) + "\r"));
  EXPECT_EQ(Chosen.Name, "Local Login SSH");
  EXPECT_EQ(Chosen.Index, 3);
  // Entry 4 has no address: the message, then Escape.
  EXPECT_FALSE(Run(Ext(Key::End) + "\r \x1b"));
  EXPECT_NE(Tc.Output().find("Address is empty"), std::string::npos);
}

TEST_F(DirectoryRunTest, InsertAndDeleteSaveTheBook) {
  EXPECT_FALSE(Run(Ext(Key::Insert) + "\x1b"));
  EXPECT_TRUE(IsBlankEntry(Book[1]));
  PhoneBook onDisk;
  LoadPhoneBook(onDisk, Dir / "warden.phn");
  EXPECT_EQ(onDisk[2].Name, "Local Login TELNET");
  // A fresh visit reads the file: delete the blank entry and then the TELNET login.
  EXPECT_FALSE(Run(std::string("\x04y") + Ext(Key::Delete) + "y\x1b"));
  EXPECT_EQ(Book[1].Name, "Local Login RLOGIN");
  LoadPhoneBook(onDisk, Dir / "warden.phn");
  EXPECT_EQ(onDisk[1].Name, "Local Login RLOGIN");
}

TEST_F(DirectoryRunTest, ABookThatCannotBeReadIsNeitherShownBlankNorOverwritten) {
  PhoneBook mine;
  InitPhoneBook(mine);
  mine[4].Name = "My BBS";
  ASSERT_TRUE(SavePhoneBook(mine, Dir / "warden.phn"));
  const std::string text = PhoneBookText(mine);
  // Others may write the directory, but the book is the owner's alone.
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0777), 0);
  // Root reads anything: it runs as an ordinary account below; anyone else loses the
  // right to read the file.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((Dir / "warden.phn").c_str(), 0200), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // Insert, then Escape: without the refusal the insert would save a blank book.
    const bool opened = Run(Ext(Key::Insert) + "\x1b");
    const bool said =
        Tc.Output().find("Unable to read the phone book warden.phn") != std::string::npos;
    _exit(opened ? 1 : said ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(Dir.Path().c_str(), 0700);
  chmod((Dir / "warden.phn").c_str(), 0600);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the directory opened; 2: no message; 3: no switch";
  EXPECT_EQ(test::FileText(Dir / "warden.phn"), text);
}

}  // namespace
}  // namespace warden
