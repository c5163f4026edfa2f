// Importing a SyncTERM dialing directory: the reader on hand-written files (whole, split
// at every byte, byte by byte), what the import takes, skips and refuses, and hostile
// files (huge, binary, thousands of sections, overlong values, not a file at all).
#include "terminal/syncterm_import.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "temp_dir.h"
#include "terminal/syncterm_import_screen.h"

namespace warden {
namespace {

using test::TTempDir;

// Finish matters here: a last section has no following section line to end it, and its last line
// may lack a line end, so without the call the final system of a text could be absent from the
// result.
std::vector<SyncTermSystem> ReadWhole(const std::string& text) {
  TSyncTermReader reader;
  reader.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  reader.Finish();
  return reader.TakeSystems();
}

// The same text fed in two pieces split at `at`, the systems taken after each piece.
std::vector<SyncTermSystem> ReadSplit(const std::string& text, std::size_t at) {
  // One reader takes both pieces, so a line or section cut at `at` must be carried over inside it.
  // Systems are collected between the pieces as well, so one that is handed out twice, or handed
  // out before its section is complete, shows up as a difference in the joined list.
  TSyncTermReader reader;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  reader.Feed(bytes, at);
  std::vector<SyncTermSystem> all = reader.TakeSystems();
  reader.Feed(bytes + at, text.size() - at);
  reader.Finish();
  for (SyncTermSystem& s : reader.TakeSystems()) all.push_back(std::move(s));
  return all;
}

// Flattens the systems into one string so that a whole result compares in a single check. A key
// that never appeared prints as "-" while one given without a value prints as nothing: "Port="
// yields "||" where an absent port yields "|-|". Only the port and the connection type have a flag
// to tell the two apart.
std::string Describe(const std::vector<SyncTermSystem>& systems) {
  std::string text;
  for (const SyncTermSystem& s : systems)
    text += "<" + s.Name + "|" + s.Address + "|" + (s.HasPort ? s.Port : "-") + "|" +
            (s.HasConnectionType ? s.ConnectionType : "-") + "|" + s.UserName + "|" + s.Password +
            (s.Overlong ? "|long" : "") + ">";
  return text;
}

// Every text is read in three ways that must agree, because a caller may hand the reader blocks
// that end anywhere: inside a key, between CR and LF, or just before a bracket.
TEST(SyncTermReader, SectionsAndKeysWholeSplitAndByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"[Nowhere BBS]\nAddress=bbs.example.org\nPort=2323\nConnectionType=Telnet\n",
       "<Nowhere BBS|bbs.example.org|2323|Telnet||>"},
      // CR LF, blanks around names and values, keys in any letter case, other keys.
      {"[ Two ]\r\n  address = h2 \r\nCONNECTIONTYPE=SSH\r\nusername=sysop\r\npassword= p w "
       "\r\nComment=hello\r\nTotalCalls=12\r\n",
       "<Two|h2|-|SSH|sysop|p w>"},
      // Comments, keys before the first section, a last line without its line end.
      {"; made by hand\nAddress=nobody\n# note\n[A]\nAddress=a\n[B]\nAddress=b",
       "<A|a|-|-||><B|b|-|-||>"},
      // The first of a repeated key counts; an explicitly empty one too.
      {"[R]\nAddress=first\nAddress=second\nPort=\nPort=23\n", "<R|first||-||>"},
      // A section line without its bracket, an empty section, a line without "=".
      {"[Open\nAddress=x\n[]\nnonsense\n[C]\n", "<Open|x|-|-||><||-|-||><C||-|-||>"},
      // "=" inside a value stays in the value.
      {"[P]\nPassword=a=b\n", "<P||-|-||a=b>"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Describe(ReadWhole(text)), want) << text;
    // Both ends are included, so an empty piece before or after the text is tried too. ASSERT ends
    // the test at the first bad split, which keeps one fault from being reported once for each
    // position.
    for (std::size_t at = 0; at <= text.size(); ++at)
      ASSERT_EQ(Describe(ReadSplit(text, at)), want) << text << " split at " << at;
    TSyncTermReader reader;
    std::vector<SyncTermSystem> bytewise;
    for (const char c : text) {
      const auto byte = static_cast<uint8_t>(c);
      reader.Feed(&byte, 1);
      // Taking after each byte checks that a section still being read stays in the reader. If it
      // came out early, its later keys would be lost or it would appear twice in the joined list.
      for (SyncTermSystem& s : reader.TakeSystems()) bytewise.push_back(std::move(s));
    }
    reader.Finish();
    for (SyncTermSystem& s : reader.TakeSystems()) bytewise.push_back(std::move(s));
    EXPECT_EQ(Describe(bytewise), want) << text;
  }
}

// Four sections put the excess in different places: an address, a section name, a password and a
// key that is not imported. Only the address and the password may set the mark, since a cut there
// would change where the entry connects or how it logs in.
TEST(SyncTermReader, OverlongLinesAndValuesAreMarkedNotKept) {
  const std::string big(200000, 'x');
  const std::vector<SyncTermSystem> systems =
      ReadWhole("[Long]\nAddress=" + big + "\nPort=23\n[" + big + "]\nAddress=ok\n[Value]\n" +
                "Password=" + std::string(300, 'p') + "\n[Other]\nComment=" + big + "\n");
  ASSERT_EQ(systems.size(), 4u);
  EXPECT_TRUE(systems[0].Overlong);
  EXPECT_LE(systems[0].Address.size(), 255u);
  // The port follows the 200000-byte address line, so this shows that the reader drops the rest of
  // a long line and picks up again at the next one.
  EXPECT_EQ(systems[0].Port, "23");
  // A long section name is only cut: the name is cut for the book anyway.
  EXPECT_FALSE(systems[1].Overlong);
  EXPECT_LE(systems[1].Name.size(), TSyncTermReader::MaxLine);
  EXPECT_TRUE(systems[2].Overlong);
  // A long line of a key the import does not read harms nothing.
  EXPECT_FALSE(systems[3].Overlong);
}

// Builds a system as if read from a file. The connection type always counts as present, even when
// empty, while the port counts as present only when it is not empty; a test that needs other flags
// has to set them afterwards.
SyncTermSystem System(const std::string& name, const std::string& address, const std::string& type,
                      const std::string& port = "", const std::string& user = "",
                      const std::string& password = "") {
  SyncTermSystem s;
  s.Name = name;
  s.Address = address;
  s.ConnectionType = type;
  s.HasConnectionType = true;
  s.Port = port;
  s.HasPort = !port.empty();
  s.UserName = user;
  s.Password = password;
  return s;
}

// A fresh book has its first blank entry at 4, and with 5 named by hand the three systems must
// land in 4, 6 and 7 in file order.
TEST(SyncTermImport, TakesTelnetRloginAndSshWithTheirFields) {
  PhoneBook book;
  InitPhoneBook(book);
  book[5].Name = "Kept";  // not blank: nothing may land here
  SyncTermImportReport report;
  ImportSyncTermSystem(book, System("Nowhere BBS", "nowhere.example", "Telnet", "2323"), report);
  ImportSyncTermSystem(book, System("Rlogin Board", "r.example", "rlogin", "", "me", "pw"), report);
  ImportSyncTermSystem(
      book, System("An SSH board whose name is long", "s.example", "SSH", "22", "u", "p"), report);
  EXPECT_EQ(report.Imported, 3u);
  // The counters are unsigned, so a sum of zero means that each of the three is zero.
  EXPECT_EQ(report.Duplicates + report.Unsupported + report.DidNotFit, 0u);

  EXPECT_EQ(book[4].Name, "Nowhere BBS");
  EXPECT_EQ(book[4].Address, "nowhere.example");
  EXPECT_EQ(book[4].Port, 2323);
  EXPECT_EQ(book[4].Protocol, Protocol::Telnet);
  // The index is the entry's own place in the table and must survive the import. Calls and last
  // call must read as for an entry never dialled.
  EXPECT_EQ(book[4].Index, 4);
  EXPECT_EQ(book[4].Calls, "0");
  EXPECT_EQ(book[4].LastCall, "00/00/00");
  EXPECT_EQ(book[5].Name, "Kept");
  EXPECT_EQ(book[6].Protocol, Protocol::Rlogin);
  // Without a port in the file the entry holds 0, which stands for the protocol's usual port; the
  // duplicate check has to treat the two as equal.
  EXPECT_EQ(book[6].Port, 0);
  EXPECT_EQ(book[6].User, "me");
  EXPECT_EQ(book[6].Password, "pw");
  // The 31-character name keeps its first 26 characters. A name is only a label and may be cut,
  // unlike an address, user name or password, where too long a value refuses the whole system.
  EXPECT_EQ(book[7].Name, "An SSH board whose name is");
  EXPECT_EQ(book[7].Protocol, Protocol::Ssh);
  EXPECT_EQ(book[7].Index, 7);
}

// Each case is meant to have a single reason for refusal, so a check that stops working shows up
// under its own text. A refused system counts as unsupported and must leave no trace in the book.
TEST(SyncTermImport, SkipsWhatTheBookCannotHoldAsItIs) {
  struct Case {
    SyncTermSystem System;
    const char* Why;
  };
  SyncTermSystem noType = System("n", "h.example", "");
  // The helper sets this flag even for an empty type, so it is cleared by hand to stand for a
  // section with no ConnectionType line at all.
  noType.HasConnectionType = false;
  SyncTermSystem overlong = System("o", "h.example", "Telnet");
  overlong.Overlong = true;
  // The port cases guard against lenient number parsing: 70000 squeezed into 16 bits would become
  // 4464, and a parser that stops at the first non-digit would read "23a" as 23.
  const Case cases[] = {
      {System("raw", "h.example", "Raw"), "raw socket"},
      {System("modem", "5551234", "Modem"), "modem"},
      {System("shell", "/bin/sh", "Shell"), "local shell"},
      {System("na", "h.example", "SSH (no auth)"), "SSH without a login"},
      {System("tls", "h.example", "TelnetS"), "telnet over TLS"},
      {noType, "no connection type"},
      {System("empty", "", "Telnet"), "no address"},
      {System("long", std::string(61, 'a'), "Telnet"), "address longer than the field"},
      {System("blank", "two words", "Telnet"), "blank in the address"},
      {System("esc", "h\x1b[2J", "Telnet"), "control bytes in the address"},
      {System("port", "h.example", "Telnet", "70000"), "port out of range"},
      {System("port", "h.example", "Telnet", "-1"), "negative port"},
      {System("port", "h.example", "Telnet", "23a"), "port not a number"},
      {System("user", "h.example", "SSH", "", std::string(31, 'u'), "p"), "user name too long"},
      {System("pass", "h.example", "SSH", "", "u", std::string(21, 'p')), "password too long"},
      {System("pass", "h.example", "SSH", "", "u", "p\x07"), "control byte in the password"},
      {overlong, "a value cut by the reader"},
  };
  for (const Case& c : cases) {
    // A new book for each case keeps the cases independent, and the copy lets the final comparison
    // cover all entries, not just the first blank one.
    PhoneBook book;
    InitPhoneBook(book);
    const PhoneBook before = book;
    SyncTermImportReport report;
    ImportSyncTermSystem(book, c.System, report);
    EXPECT_EQ(report.Unsupported, 1u) << c.Why;
    EXPECT_EQ(report.Imported, 0u) << c.Why;
    EXPECT_EQ(book, before) << c.Why;
  }
}

// A match compares the address without regard to letter case and the port after the protocol's
// default has been filled in. So 0 in the book equals "23" in the file for telnet, while an SSH
// system without a port means 22 and differs from the entry on 2222.
TEST(SyncTermImport, AnEntryAlreadyInTheBookIsADuplicate) {
  PhoneBook book;
  InitPhoneBook(book);
  book[10].Name = "Mine";
  book[10].Address = "bbs.example.org";
  book[10].Port = 0;  // telnet's 23
  book[11].Name = "Mine too";
  book[11].Address = "ssh.example.org";
  book[11].Protocol = Protocol::Ssh;
  book[11].Port = 2222;
  const std::pair<SyncTermSystem, bool> cases[] = {
      {System("a", "bbs.example.org", "Telnet", "23"), true},
      {System("b", "BBS.Example.ORG", "Telnet"), true},
      {System("c", "bbs.example.org", "Telnet", "2323"), false},
      {System("d", "ssh.example.org", "SSH", "2222", "u", "p"), true},
      {System("e", "ssh.example.org", "SSH", "", "u", "p"), false},  // port 22
      {System("f", "localhost", "Telnet"), true},                    // Local Login TELNET
      {System("g", "localhost", "SSH", "22", "u", "p"), true},       // Local Login SSH
  };
  for (const auto& [system, duplicate] : cases) {
    // Each case works on a copy, since a system that is no duplicate gets stored and could make a
    // later case match it.
    PhoneBook work = book;
    SyncTermImportReport report;
    ImportSyncTermSystem(work, system, report);
    EXPECT_EQ(report.Duplicates, duplicate ? 1u : 0u) << system.Name;
    EXPECT_EQ(report.Imported, duplicate ? 0u : 1u) << system.Name;
  }
  // The second of two equal systems in one file finds the first in the book.
  SyncTermImportReport report;
  // These two go into the same book on purpose. The first is given without a port and the second
  // with "23", so they are equal only once the default is applied.
  ImportSyncTermSystem(book, System("x", "new.example", "Telnet"), report);
  ImportSyncTermSystem(book, System("y", "new.example", "Telnet", "23"), report);
  EXPECT_EQ(report.Imported, 1u);
  EXPECT_EQ(report.Duplicates, 1u);
}

// After the setup 99 is the only entry that counts as blank: 50 has no name or address, but its
// calls count differs from "0". Of three systems the first takes 99 and the other two are counted
// as not fitting.
TEST(SyncTermImport, OnlyBlankEntriesAreFilledAndTheRestDoesNotFit) {
  PhoneBook book;
  InitPhoneBook(book);
  for (int i = 4; i <= PhoneBookSize; ++i) {
    if (i == 50 || i == 99) continue;
    book[i].Name = "Taken " + std::to_string(i);
    book[i].Address = "taken" + std::to_string(i) + ".example";
  }
  // Not blank: a calls count other than "0" (an entry loaded without one).
  book[50].Calls = "";
  const PhoneBook before = book;
  SyncTermImportReport report;
  for (int n = 0; n < 3; ++n)
    ImportSyncTermSystem(book, System("S" + std::to_string(n), "s" + std::to_string(n), "Telnet"),
                         report);
  EXPECT_EQ(report.Imported, 1u);
  EXPECT_EQ(report.DidNotFit, 2u);
  EXPECT_EQ(book[99].Name, "S0");
  // Comparing every other entry proves that a full book is never made to fit by overwriting, and
  // that 50 was left alone.
  for (int i = 1; i <= PhoneBookSize; ++i) {
    if (i == 99) continue;
    EXPECT_EQ(book[i], before[i]) << i;
  }
}

// In a name each control byte becomes one "?", so the escape sequence that would set a terminal's
// title turns into plain text. In an address such bytes refuse the system instead, because a
// changed address would be a different host.
TEST(SyncTermImport, NamesWithControlBytesAreMadeHarmless) {
  PhoneBook book;
  InitPhoneBook(book);
  SyncTermImportReport report;
  ImportSyncTermSystem(book, System("Evil\x1b]0;title\x07", "e.example", "Telnet"), report);
  // A system without a name is still imported and takes its address as the name.
  ImportSyncTermSystem(book, System("", "noname.example", "Telnet"), report);
  EXPECT_EQ(book[4].Name, "Evil?]0;title?");
  EXPECT_EQ(book[5].Name, "noname.example");
}

// Files on disk, written by hand as a SyncTERM user's would be, and hostile ones.
class SyncTermFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // directory.
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    InitPhoneBook(Book);
  }
  // The stream closes when the function returns, so the bytes are in the file before a caller
  // opens it. Binary mode and the string's own length keep zero bytes and line ends as given. The
  // directory part of `name` must already exist.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream out(Dir / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    return Dir / name;
  }
  TTempDir Dir;
  PhoneBook Book;
  // The counts add up over all imports a test makes with this report; it is not reset between
  // calls.
  SyncTermImportReport Report;
};

// Indented keys, blank lines and keys that are not imported must not disturb the reading. The last
// section has no port, yet it repeats the first one, whose port 23 is telnet's default.
TEST_F(SyncTermFileTest, AHandWrittenDirectory) {
  const std::string path = Write("syncterm.lst",
                                 "[Nowhere BBS]\n"
                                 "\tAddress=bbs.example.org\n"
                                 "\tPort=23\n"
                                 "\tConnectionType=Telnet\n"
                                 "\tAdded=1700000000\n"
                                 "\tLastConnected=1700000000\n"
                                 "\tTotalCalls=4\n"
                                 "\tUserName=\n"
                                 "\tPassword=\n"
                                 "\n"
                                 "[Secure Board]\n"
                                 "\tAddress=secure.example.org\n"
                                 "\tConnectionType=SSH\n"
                                 "\tUserName=sysop\n"
                                 "\tPassword=s3cret\n"
                                 "\n"
                                 "[Dial-up]\n"
                                 "\tAddress=555-1234\n"
                                 "\tConnectionType=Modem\n"
                                 "\n"
                                 "[Again]\n"
                                 "\tAddress=bbs.example.org\n"
                                 "\tConnectionType=Telnet\n");
  ASSERT_EQ(ImportSyncTermFile(Book, path, Report), SyncTermFileStatus::Read);
  EXPECT_EQ(Report.Imported, 2u);
  EXPECT_EQ(Report.Unsupported, 1u);
  EXPECT_EQ(Report.Duplicates, 1u);
  EXPECT_EQ(Book[4].Name, "Nowhere BBS");
  EXPECT_EQ(Book[4].Port, 23);
  EXPECT_EQ(Book[5].Name, "Secure Board");
  EXPECT_EQ(Book[5].Password, "s3cret");
}

TEST_F(SyncTermFileTest, ThePathMayStartAtTheHomeDirectory) {
  const char* old = getenv("HOME");
  // The value is copied because setenv may invalidate the string that getenv returned. From here
  // on `old` is only tested for null, which tells an unset HOME from an empty one.
  const std::string saved = old != nullptr ? old : "";
  ASSERT_EQ(mkdir((Dir / ".syncterm").c_str(), 0700), 0);
  Write(".syncterm/syncterm.lst", "[Home]\nAddress=home.example\nConnectionType=Telnet\n");
  setenv("HOME", Dir.Path().c_str(), 1);
  EXPECT_EQ(ExpandHomePath(SyncTermDefaultPath), Dir / ".syncterm/syncterm.lst");
  // The path is passed with its "~" still in it, so the import has to expand it itself. The checks
  // made while HOME is changed are EXPECTs: an ASSERT would leave the test before HOME is put back
  // for the tests that run after it in this process.
  EXPECT_EQ(ImportSyncTermFile(Book, SyncTermDefaultPath, Report), SyncTermFileStatus::Read);
  // Only a "~" that starts the path and is followed by a slash means the home directory; one in
  // the middle, or one with a user's name, stays as written.
  EXPECT_EQ(ExpandHomePath("/abs/~/x"), "/abs/~/x");
  EXPECT_EQ(ExpandHomePath("~user/x"), "~user/x");
  if (old != nullptr)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  EXPECT_EQ(Book[4].Name, "Home");
}

TEST_F(SyncTermFileTest, WhatCannotBeReadLeavesTheBookAsItWas) {
  const PhoneBook before = Book;
  EXPECT_EQ(ImportSyncTermFile(Book, Dir / "missing.lst", Report), SyncTermFileStatus::CannotOpen);
  EXPECT_EQ(ImportSyncTermFile(Book, Dir.Path(), Report), SyncTermFileStatus::NotAFile);
  // A FIFO no one writes would block a plain open and read for ever.
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ImportSyncTermFile(Book, Dir / "fifo", Report), SyncTermFileStatus::NotAFile);
  // This device opens without trouble and never reaches an end, so it has to be turned away by its
  // type and not by how much was read.
  EXPECT_EQ(ImportSyncTermFile(Book, "/dev/zero", Report), SyncTermFileStatus::NotAFile);
  // Huge: a sparse file beyond the limit is not read at all, even with systems in it.
  const std::string huge = Write("huge.lst", "[Huge]\nAddress=h\nConnectionType=Telnet\n");
  // One byte past the limit is enough to be refused. Growing the file with truncate leaves a hole,
  // so the test does not write out that many bytes.
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(SyncTermMaxFileSize) + 1), 0);
  EXPECT_EQ(ImportSyncTermFile(Book, huge, Report), SyncTermFileStatus::TooLarge);
  EXPECT_EQ(Report.Imported, 0u);
  // Root may open a file whatever its mode bits say, so this case would not fail as expected for
  // that account.
  if (geteuid() != 0) {
    const std::string closed = Write("closed.lst", "[C]\nAddress=c\nConnectionType=Telnet\n");
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    EXPECT_EQ(ImportSyncTermFile(Book, closed, Report), SyncTermFileStatus::CannotOpen);
  }
  // The book is never reset between the attempts, so this one comparison covers all of them.
  EXPECT_EQ(Book, before);
}

// The message about a file that cannot be imported stays on the screen whatever its path's
// length: the path loses its start, and the file's name is still shown whole.
TEST_F(SyncTermFileTest, TheMessageOfALongPathFitsTheScreen) {
  // This directory's name and "/huge.lst" already take 80 characters with the slash before them,
  // so the message can fit an 80-column line only if the path is shortened.
  const std::string deep = Dir / std::string(70, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  const std::string huge = deep + "/huge.lst";
  { std::ofstream(huge, std::ios::binary) << "[Huge]\n"; }
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(SyncTermMaxFileSize) + 1), 0);

  TestConsole tc;
  TInput keyboard{-1, -1};
  BbsConfig config;
  TTerminalClient client{tc.Con, keyboard, config, TerminalSettings{}};
  InitPhoneBook(client.Book);
  // The input field starts out holding the default path. One backspace for each of its characters,
  // sent after End has put the cursor behind the last one, empties the field before the long path
  // is typed.
  const std::string erase(std::string(SyncTermDefaultPath).size(),
                          static_cast<char>(Key::Backspace));
  KeyFeed keys(tc.Con, Ext(Key::End) + erase + huge + "\r");
  EXPECT_FALSE(RunSyncTermImport(client));

  // The text as the console wrote it, and the column the cursor was sent to for it.
  const std::string out = tc.Output();
  const std::string head = "Too large for a dialing directory: ...";
  const std::size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t end = out.find("/huge.lst", at);
  ASSERT_NE(end, std::string::npos) << out;
  // Between the dots and "/huge.lst" nothing but the directory's "d" may stand, so the part cut
  // away lies wholly before the file's name.
  EXPECT_EQ(out.find_first_not_of('d', at + head.size()), end) << "only the path's start is cut";
  // Looks backwards from the text for the cursor move that placed it, of the form ESC [ row ;
  // column H. The number between the last ";" and that "H" is the column: for "12;5H" atoi reads 5
  // and stops at the letter.
  const std::size_t move = out.rfind(';', out.rfind('H', at));
  ASSERT_NE(move, std::string::npos);
  const int column = std::atoi(out.c_str() + move + 1);
  EXPECT_GE(column, 1);
  // The first character stands in the start column itself, hence the minus one: 70 characters from
  // column 5 end in column 74.
  EXPECT_LE(column + static_cast<int>(end + std::strlen("/huge.lst") - at) - 1, 80);
}

TEST_F(SyncTermFileTest, BinaryNoiseNeverChangesAnEntryThatWasThere) {
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // With a few lines that look like systems among the noise.
  noise += "\n[Found]\nAddress=found.example\nConnectionType=Telnet\n";
  const PhoneBook before = Book;
  ASSERT_EQ(ImportSyncTermFile(Book, Write("noise.lst", noise), Report), SyncTermFileStatus::Read);
  // Entries 1 to 3 are the ones a fresh book already has filled.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Book[i], before[i]) << i;
  EXPECT_GE(Report.Imported, 1u);
  bool found = false;
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const PhoneEntry& e = Book[i];
    found = found || e.Address == "found.example";
    EXPECT_LE(e.Name.size(), MaxEntryName);
    EXPECT_LE(e.Address.size(), MaxEntryAddress);
    EXPECT_EQ(e.Index, i);
    // The cast matters where char is signed: bytes from 128 up would be negative and fail the
    // comparison, though only blanks and control bytes up to 32 are ruled out here.
    for (const char c : e.Address) EXPECT_GT(static_cast<unsigned char>(c), 32u);
  }
  EXPECT_TRUE(found);
}

// Every system has its own host, so none is a duplicate and each is either stored or counted as
// not fitting. With entries 1 to 3 in use, 97 of the 100 are blank: system 0 goes to entry 4 and
// system 96 to entry 100, with port 1000 + 96 = 1096.
TEST_F(SyncTermFileTest, TenThousandSectionsFillTheBlanksAndCountTheRest) {
  std::string text;
  for (int i = 0; i < 10000; ++i)
    text += "[System " + std::to_string(i) + "]\nAddress=host" + std::to_string(i) +
            ".example\nPort=" + std::to_string(1000 + i) + "\nConnectionType=Telnet\n\n";
  ASSERT_EQ(ImportSyncTermFile(Book, Write("many.lst", text), Report), SyncTermFileStatus::Read);
  EXPECT_EQ(Report.Imported, 97u);
  EXPECT_EQ(Report.DidNotFit, 10000u - 97u);
  EXPECT_EQ(Book[4].Name, "System 0");
  EXPECT_EQ(Book[100].Name, "System 96");
  EXPECT_EQ(Book[100].Port, 1096);
  EXPECT_EQ(Book[1].Name, "Local Login TELNET");
}

// Storing the first part of a long address or password would give an entry that looks right and
// fails when dialled, so both systems are refused. The short section after them must still be
// read, and it lands in entry 4 because a refused system uses up no entry.
TEST_F(SyncTermFileTest, OverlongValuesAreRefusedNotCut) {
  const std::string text = "[Long Address]\nAddress=" + std::string(1 << 20, 'a') +
                           "\nConnectionType=Telnet\n[Long Password]\nAddress=p.example\n"
                           "ConnectionType=SSH\nUserName=u\nPassword=" +
                           std::string(5000, 'p') + "\n[Fine]\nAddress=f\nConnectionType=Telnet\n";
  ASSERT_EQ(ImportSyncTermFile(Book, Write("long.lst", text), Report), SyncTermFileStatus::Read);
  EXPECT_EQ(Report.Unsupported, 2u);
  EXPECT_EQ(Report.Imported, 1u);
  EXPECT_EQ(Book[4].Name, "Fine");
}

}  // namespace
}  // namespace warden
