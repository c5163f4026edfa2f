// The phone book on real file bytes: the text the save writes, what the loader makes of
// hand-written files, and saves that fail part way, which must leave the old file whole.
#include "terminal/phone_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_size_limit.h"
#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

using test::TTempDir;

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int FileMode(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

int FilesIn(const std::string& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

// A book whose every field differs from the defaults and from its neighbours.
PhoneBook FilledBook() {
  PhoneBook book;
  InitPhoneBook(book);
  for (int i = 1; i <= PhoneBookSize; ++i) {
    PhoneEntry& e = book[i];
    const std::string n = std::to_string(i);
    e.Name = "System " + n;
    e.Address = "host" + n + ".example";
    e.Port = static_cast<uint16_t>(1000 + i);
    e.User = "user" + n;
    e.Password = "pw=" + n + "#;x";
    e.StatusBar = i % 2 == 0;
    e.LastCall = "12/" + std::string(i < 10 ? "0" : "") + n.substr(0, 2) + "/26";
    e.Calls = std::to_string(i * 7);
    e.Protocol = static_cast<uint8_t>(1 + i % 3);
    e.IPType = static_cast<uint8_t>(i % 4);
    e.OlderSsh = e.Protocol == Protocol::Ssh && i % 2 == 1;
  }
  return book;
}

TEST(PhoneBookTest, FreshBookStartsWithTheThreeLocalLoginsAndBlankEntries) {
  PhoneBook book;
  InitPhoneBook(book);
  EXPECT_EQ(book[1].Name, "Local Login TELNET");
  EXPECT_EQ(book[2].Name, "Local Login RLOGIN");
  EXPECT_EQ(book[3].Name, "Local Login SSH");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(book[i].Address, "localhost");
    EXPECT_EQ(book[i].Protocol, i);
    EXPECT_FALSE(IsBlankEntry(book[i]));
  }
  for (int i = 1; i <= PhoneBookSize; ++i) EXPECT_EQ(book[i].Index, i);
  for (int i = 4; i <= PhoneBookSize; ++i) EXPECT_TRUE(IsBlankEntry(book[i])) << i;
  EXPECT_EQ(ProtocolName(1), "TELNET");
  EXPECT_EQ(ProtocolName(2), "RLOGIN");
  EXPECT_EQ(ProtocolName(3), "SSH");
}

TEST(PhoneBookTest, BlankMeansNoNameNoAddressAndExactlyZeroCalls) {
  PhoneEntry e;
  InitPhoneEntry(e);
  EXPECT_TRUE(IsBlankEntry(e));
  e.Calls = "";
  EXPECT_FALSE(IsBlankEntry(e));
  e.Calls = "0";
  e.Address = "x";
  EXPECT_FALSE(IsBlankEntry(e));
}

TEST(PhoneBookTest, SaveWritesTwelveLineBlocksPrivately) {
  TTempDir dir;
  PhoneBook book;
  InitPhoneBook(book);
  const std::string name = dir / "warden.phn";
  ASSERT_TRUE(SavePhoneBook(book, name));
  EXPECT_EQ(FileMode(name), 0600);
  const std::string text = test::FileText(name);
  const std::string first =
      "[1]\n\tname=Local Login TELNET\n\taddress=localhost\n\tport=0\n\tproto=1\n"
      "\tiptype=0\n\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  const std::string blank4 =
      "[4]\n\tname=\n\taddress=\n\tport=0\n\tproto=1\n\tiptype=0\n\tuser=\n\tpass=\n"
      "\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n";
  EXPECT_NE(text.find("\tproto=2\n"), std::string::npos);
  EXPECT_NE(text.find(blank4), std::string::npos);
  const std::string last = "[100]" + blank4.substr(3);
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12 * PhoneBookSize);
  // Nothing but the book itself is left in the directory.
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(PhoneBookTest, SaveReplacesAnOpenFileWithAMode0600One) {
  TTempDir dir;
  const std::string name = dir / "warden.phn";
  WriteFile(name, "old");
  chmod(name.c_str(), 0644);
  PhoneBook book;
  InitPhoneBook(book);
  ASSERT_TRUE(SavePhoneBook(book, name));
  EXPECT_EQ(FileMode(name), 0600);
  EXPECT_EQ(test::FileText(name), PhoneBookText(book));
}

TEST(PhoneBookTest, EveryFieldOfEveryEntryRoundTrips) {
  TTempDir dir;
  const PhoneBook saved = FilledBook();
  ASSERT_TRUE(SavePhoneBook(saved, dir / "warden.phn"));
  PhoneBook loaded;
  InitPhoneBook(loaded);
  for (int i = 1; i <= PhoneBookSize; ++i) loaded[i].Index = 0;
  LoadPhoneBook(loaded, dir / "warden.phn");
  EXPECT_EQ(loaded, saved);
}

// The allowance of older SSH algorithms has its own key after the others, written only
// when set: books without it are written as before, and a reader that reads the keys in
// their order (as earlier versions do) passes over it to the next block.
TEST(PhoneBookTest, OlderSshFlagHasItsOwnKeyOnlyWhenSet) {
  PhoneBook book;
  InitPhoneBook(book);
  EXPECT_EQ(PhoneBookText(book).find("oldssh"), std::string::npos);
  book[3].OlderSsh = true;  // "Local Login SSH"
  book[1].OlderSsh = true;  // telnet: nothing to allow, nothing written
  const std::string text = PhoneBookText(book);
  EXPECT_NE(text.find("\tcalls=0\n\toldssh=1\n\n[4]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("oldssh"), text.rfind("oldssh"));

  const std::string block2 =
      "[2]\n\tname=Next\n\taddress=next.example\n\tport=0\n\tproto=3\n\tiptype=0\n\tuser=\n"
      "\tpass=\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n";
  struct Case {
    std::string Line;  // the flag's line in block 1, an SSH entry
    bool Want;
  };
  const Case cases[] = {
      {"\toldssh=1\n", true},    {"\toldssh = 1\n", true}, {"\toldssh=0\n", false},
      {"\toldssh=yes\n", false}, {"\toldssh=11\n", false}, {"", false},
      {"\tOLDSSH=1\n", true},  // keys are found in any letter case, as every key is
  };
  for (const Case& c : cases) {
    TTempDir dir;
    WriteFile(dir / "warden.phn",
              "[1]\n\tname=Old Board\n\taddress=old.example\n\tport=22\n\tproto=3\n\tiptype=0\n"
              "\tuser=u\n\tpass=p\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n" +
                  c.Line + "\n" + block2);
    PhoneBook loaded;
    InitPhoneBook(loaded);
    LoadPhoneBook(loaded, dir / "warden.phn");
    EXPECT_EQ(loaded[1].OlderSsh, c.Want) << c.Line;
    EXPECT_EQ(loaded[1].Password, "p") << c.Line;
    EXPECT_EQ(loaded[2].Name, "Next") << c.Line;
    EXPECT_EQ(loaded[2].Address, "next.example") << c.Line;
    EXPECT_FALSE(loaded[2].OlderSsh) << c.Line;
  }
}

TEST(PhoneBookTest, BlanksAroundTextsComeBackThroughASaveAndAReload) {
  TTempDir dir;
  PhoneBook book;
  InitPhoneBook(book);
  book[5].Name = "  Padded  ";
  book[5].Address = " host ";
  book[5].User = "\tuser ";
  book[5].Password = " pass word ";
  book[5].LastCall = " ";
  const PhoneBook saved = book;
  ASSERT_TRUE(SavePhoneBook(book, dir / "warden.phn"));
  EXPECT_NE(test::FileText(dir / "warden.phn").find("\tpass= pass word \n"), std::string::npos);
  PhoneBook loaded;
  LoadPhoneBook(loaded, dir / "warden.phn");
  EXPECT_EQ(loaded, saved);
}

// A file written before blanks were kept reads as before: the program never wrote blanks
// around "=", and numbers and the status bar flag still read with blanks around them.
TEST(PhoneBookTest, BlanksAroundNumbersAndTheFlagStillDoNotCount) {
  const PhoneEntry e = [] {
    TTempDir dir;
    WriteFile(dir / "warden.phn",
              "[1]\n\tname=N\n\tport= 2323 \n\tproto= 3\n\tiptype=1 \n\tstatusbar= 0 \n");
    PhoneBook book;
    LoadPhoneBook(book, dir / "warden.phn");
    return book[1];
  }();
  EXPECT_EQ(e.Port, 2323);
  EXPECT_EQ(e.Protocol, 3);
  EXPECT_EQ(e.IPType, 1);
  EXPECT_FALSE(e.StatusBar);
}

// One entry written by hand: "[1]" and the given key lines.
struct LoadCase {
  const char* Lines;
  PhoneEntry Expected;
};

PhoneEntry Loaded(const std::string& lines) {
  TTempDir dir;
  WriteFile(dir / "warden.phn", "[1]\n" + lines);
  PhoneBook book;
  InitPhoneBook(book);
  LoadPhoneBook(book, dir / "warden.phn");
  return book[1];
}

// What the loader gives an entry whose file block has no keys at all: a blank entry's
// values, so that the next save writes the block as a blank one.
PhoneEntry Defaults() {
  PhoneEntry e;
  InitPhoneEntry(e);
  e.Index = 1;
  return e;
}

TEST(PhoneBookTest, LoaderClampsCutsAndDefaultsValues) {
  const std::string full =
      "\tname=N\n\taddress=A\n\tport=%PORT%\n\tproto=%PROTO%\n\tiptype=%IP%\n\tuser=U\n"
      "\tpass=P\n\tstatusbar=%BAR%\n\tlast=01/02/03\n\tcalls=%CALLS%\n";
  struct Case {
    const char* Port;
    const char* Proto;
    const char* Ip;
    const char* Bar;
    const char* Calls;
    uint16_t WantPort;
    uint8_t WantProto, WantIp;
    bool WantBar;
    const char* WantCalls;
  };
  const Case cases[] = {
      {"23", "1", "0", "1", "5", 23, 1, 0, true, "5"},
      {"70000", "0", "7", "yes", "123456", 65535, 1, 3, false, "12345"},
      {"abc", "9", "-1", "0", "", 0, 3, 0, false, ""},
      {"-5", "2", "3", "TRUE", "0", 0, 2, 3, false, "0"},
  };
  for (const Case& c : cases) {
    std::string lines = full;
    auto put = [&lines](const std::string& key, const std::string& value) {
      lines.replace(lines.find(key), key.size(), value);
    };
    put("%PORT%", c.Port);
    put("%PROTO%", c.Proto);
    put("%IP%", c.Ip);
    put("%BAR%", c.Bar);
    put("%CALLS%", c.Calls);
    const PhoneEntry e = Loaded(lines);
    EXPECT_EQ(e.Port, c.WantPort) << c.Port;
    EXPECT_EQ(e.Protocol, c.WantProto) << c.Proto;
    EXPECT_EQ(e.IPType, c.WantIp) << c.Ip;
    EXPECT_EQ(e.StatusBar, c.WantBar) << c.Bar;
    EXPECT_EQ(e.Calls, c.WantCalls) << c.Calls;
    EXPECT_EQ(e.Name, "N");
    EXPECT_EQ(e.LastCall, "01/02/03");
  }
}

TEST(PhoneBookTest, LoaderCutsLongTextsToTheirFields) {
  const std::string longText(70, 'x');
  const PhoneEntry e =
      Loaded("\tname=" + longText + "\n\taddress=" + longText +
             "\n\tport=1\n\tproto=1\n\tiptype=1\n\tuser=" + longText + "\n\tpass=" + longText +
             "\n\tstatusbar=1\n\tlast=" + longText + "\n\tcalls=" + longText + "\n");
  EXPECT_EQ(e.Name, longText.substr(0, 26));
  EXPECT_EQ(e.Address, longText.substr(0, 60));
  EXPECT_EQ(e.User, longText.substr(0, 30));
  EXPECT_EQ(e.Password, longText.substr(0, 20));
  EXPECT_EQ(e.LastCall, longText.substr(0, 8));
  EXPECT_EQ(e.Calls, longText.substr(0, 5));
}

TEST(PhoneBookTest, MissingFileOrKeysGiveTheLoadersDefaults) {
  EXPECT_EQ(Loaded(""), Defaults());
  EXPECT_TRUE(IsBlankEntry(Loaded(""))) << "a block without keys is room for a new entry";
  PhoneBook book;
  InitPhoneBook(book);
  LoadPhoneBook(book, "/nonexistent-dir/warden.phn");
  for (int i = 1; i <= PhoneBookSize; ++i) {
    PhoneEntry want = Defaults();
    want.Index = i;
    EXPECT_EQ(book[i], want) << i;
  }
}

// Blocks and keys in any order, a block that lacks keys, blocks for other positions,
// comments, CR LF line ends: every entry present is read, none bleeds into another.
TEST(PhoneBookTest, BlocksAndKeysAreReadInAnyOrder) {
  TTempDir dir;
  WriteFile(dir / "warden.phn",
            "; kept by hand\r\n"
            "[3]\r\n\tcalls=12\r\n\tuser=fred\r\n\taddress=three.example\r\n"
            "\tname=Third\r\n\tPort = 2323\r\n\tstatusbar=0\r\n\tproto=2\r\n"
            "\tlast=01/02/27\r\n\tpass=pw\r\n\tiptype=3\r\n\r\n"
            "[1]\n\taddress=one.example\n\tname=First\n"
            "[0]\n\tname=nowhere\n[101]\n\tname=beyond\n[07]\n\tname=zero-led\n"
            "[2]\n\tname=Second\n\tname=Not this one\n\tpassword=x\n\tnames=y\n"
            "[1]\n\tname=Repeated\n"
            "[100]\n\tname=Last=of all\n");
  PhoneBook book;
  InitPhoneBook(book);
  LoadPhoneBook(book, dir / "warden.phn");

  PhoneEntry third;
  InitPhoneEntry(third);
  third.Index = 3;
  third.Name = "Third";
  third.Address = "three.example";
  third.Port = 2323;
  third.Protocol = 2;
  third.IPType = 3;
  third.User = "fred";
  third.Password = "pw";
  third.StatusBar = false;
  third.LastCall = "01/02/27";
  third.Calls = "12";
  EXPECT_EQ(book[3], third);

  PhoneEntry first;
  InitPhoneEntry(first);
  first.Index = 1;
  first.Name = "First";
  first.Address = "one.example";
  EXPECT_EQ(book[1], first) << "the keys it lacks take a blank entry's values";
  EXPECT_EQ(book[2].Name, "Second") << "the first of a repeated key counts";
  EXPECT_EQ(book[2].Password, "") << "keys are matched whole";
  EXPECT_EQ(book[100].Name, "Last=of all");
  for (int i : {4, 7, 50, 99}) {
    PhoneEntry blank;
    InitPhoneEntry(blank);
    blank.Index = i;
    EXPECT_EQ(book[i], blank) << i;
  }

  // The next save writes every entry read.
  ASSERT_TRUE(SavePhoneBook(book, dir / "warden.phn"));
  PhoneBook again;
  LoadPhoneBook(again, dir / "warden.phn");
  EXPECT_EQ(again, book);
}

// A value can hold no line end: one that got into the table does not split its line,
// which would make the rest of it a line of its own (a section or a key of another field).
TEST(PhoneBookTest, ALineEndInAValueIsNotWritten) {
  PhoneBook book;
  InitPhoneBook(book);
  book[4].Name = "Evil\n[5]\n\tname=x";
  book[4].Password = "a\r\tpass=b";
  const std::string text = PhoneBookText(book);
  EXPECT_NE(text.find("\tname=Evil[5]\tname=x\n"), std::string::npos);
  EXPECT_NE(text.find("\tpass=a\tpass=b\n"), std::string::npos);
  PhoneBook loaded;
  PhoneBookFromText(loaded, text);
  EXPECT_EQ(loaded[5], book[5]);
  EXPECT_EQ(loaded[4].Password, "a\tpass=b");
}

// The old file and the table after a save that failed.
void ExpectOldBookKept(const std::string& name, const std::string& oldText, const PhoneBook& book,
                       const PhoneBook& before, const std::string& dir) {
  EXPECT_EQ(test::FileText(name), oldText);
  EXPECT_EQ(book, before);
  EXPECT_EQ(FilesIn(dir), 1) << "a temporary file was left behind";
}

TEST(PhoneBookTest, SaveStoppedBeforeTheRenameKeepsTheOldFile) {
  TTempDir dir;
  const std::string name = dir / "warden.phn";
  PhoneBook book;
  InitPhoneBook(book);
  ASSERT_TRUE(SavePhoneBook(book, name));
  const std::string oldText = test::FileText(name);

  book[4].Name = "New system";
  const PhoneBook before = book;
  static std::string seenTemp;
  static std::string seenText;
  const bool saved = SavePhoneBook(book, name, [](const std::string& temp) {
    seenTemp = temp;
    seenText = test::FileText(temp);
    return false;
  });
  EXPECT_FALSE(saved);
  // The temporary file was complete, private and beside the book when the save stopped.
  EXPECT_EQ(seenText, PhoneBookText(before));
  EXPECT_EQ(std::filesystem::path(seenTemp).parent_path(), std::filesystem::path(dir.Path()));
  ExpectOldBookKept(name, oldText, book, before, dir.Path());
}

TEST(PhoneBookTest, TemporaryFileIsPrivateFromItsCreation) {
  TTempDir dir;
  const mode_t oldMask = umask(0);
  static int seenMode = -1;
  PhoneBook book;
  InitPhoneBook(book);
  const bool saved = SavePhoneBook(book, dir / "warden.phn", [](const std::string& temp) {
    seenMode = FileMode(temp);
    return true;
  });
  umask(oldMask);
  EXPECT_TRUE(saved);
  EXPECT_EQ(seenMode, 0600);
}

TEST(PhoneBookTest, SaveOnAFullDiskKeepsTheOldFile) {
  TTempDir dir;
  const std::string name = dir / "warden.phn";
  PhoneBook book = FilledBook();
  ASSERT_TRUE(SavePhoneBook(book, name));
  const std::string oldText = test::FileText(name);
  book[1].Name = "Changed";
  const PhoneBook before = book;

  // A file size limit makes the write run out of room part way, as a full disk does.
  test::TFileSizeLimit limit(1000);
  ASSERT_TRUE(limit.Ok());
  const bool ok = SavePhoneBook(book, name);
  limit.Lift();

  EXPECT_FALSE(ok);
  ExpectOldBookKept(name, oldText, book, before, dir.Path());
}

TEST(PhoneBookTest, SaveIntoAReadOnlyDirectoryKeepsTheOldFile) {
  TTempDir dir;
  const std::string name = dir / "warden.phn";
  PhoneBook book;
  InitPhoneBook(book);
  ASSERT_TRUE(SavePhoneBook(book, name));
  const std::string oldText = test::FileText(name);
  book[2].Name = "Changed";
  const PhoneBook before = book;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);

  // Root writes anywhere: the save runs as an ordinary account in a child then.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(SavePhoneBook(book, name) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(dir.Path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save claimed success; 3: could not drop root";
  ExpectOldBookKept(name, oldText, book, before, dir.Path());
}

// A phone book the sysop made read-only is his: the save says so and leaves it, even
// for root, who could otherwise write or rename over it.
TEST(PhoneBookTest, AReadOnlyBookIsNotReplaced) {
  TTempDir dir;
  const std::string name = dir / "warden.phn";
  PhoneBook book = FilledBook();
  ASSERT_TRUE(SavePhoneBook(book, name));
  EXPECT_FALSE(PhoneBookReadOnly(name));
  const std::string oldText = test::FileText(name);
  ASSERT_EQ(chmod(name.c_str(), 0400), 0);
  EXPECT_TRUE(PhoneBookReadOnly(name));
  book[1].Name = "Changed";
  const PhoneBook before = book;
  EXPECT_FALSE(SavePhoneBook(book, name));
  ExpectOldBookKept(name, oldText, book, before, dir.Path());
  EXPECT_EQ(FileMode(name), 0400);
  EXPECT_FALSE(PhoneBookReadOnly(dir / "missing.phn")) << "a book not there yet is made";
}

}  // namespace
}  // namespace warden
