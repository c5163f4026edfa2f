// The client's save of the phone book: a save that fails says so, one that works says
// nothing.
#include "terminal/terminal_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

TEST(TerminalClientTest, AFailedSaveOfTheBookIsShown) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  TestConsole tc;
  TInput keyboard{-1, -1};
  BbsConfig config;
  TTerminalClient client{tc.Con, keyboard, config, TerminalSettings{}};
  client.BookFile = dir / "warden.phn";
  InitPhoneBook(client.Book);

  KeyFeed keys(tc.Con, "");
  tc.ClearOutput();
  client.SaveBook();
  EXPECT_EQ(tc.Output().find("Unable to save"), std::string::npos);

  // The disk fills up before the new file replaces the old one.
  client.BeforeBookRename = [](const std::string&) { return false; };
  client.Book[4].Name = "Kept only in memory";
  tc.ClearOutput();
  client.SaveBook();
  client.BeforeBookRename = nullptr;
  EXPECT_NE(tc.Output().find("Unable to save the phone book warden.phn"), std::string::npos);
  EXPECT_EQ(client.Book[4].Name, "Kept only in memory");
  PhoneBook onDisk;
  LoadPhoneBook(onDisk, client.BookFile);
  EXPECT_EQ(onDisk[4].Name, "");

  // A book the sysop made read-only is named as such, and stays as it was.
  ASSERT_EQ(chmod(client.BookFile.c_str(), 0400), 0);
  tc.ClearOutput();
  client.SaveBook();
  EXPECT_NE(tc.Output().find("Cannot write the phone book warden.phn: it is read-only"),
            std::string::npos);
  LoadPhoneBook(onDisk, client.BookFile);
  EXPECT_EQ(onDisk[4].Name, "");
}

// A file the table does not hold whole is kept byte for byte: neither a save after the
// sysop's change nor one after a call replaces it, and each says why.
TEST(TerminalClientTest, ABookNotReadWholeIsNeverReplaced) {
  struct Case {
    const char* What;
    std::string Text;
    BookRead Read;
    const char* Said;
  };
  const std::string entry = "[1]\n\tname=First\n\taddress=first.example\n\tcalls=3\n\n";
  const Case cases[] = {
      {"past the bytes read", entry + std::string(MaxPhoneBookFile, ';') + "\n[2]\n\tname=Late\n",
       BookRead::Partial, "it holds more than Warden reads"},
      {"blocks beyond the table", entry + "[101]\n\tname=Beyond\n", BookRead::Partial,
       "it holds more than Warden reads"},
      {"binary garbage",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\xff\xfe[\x80",
                   13),
       BookRead::NotABook, "it is not a phone book"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    test::TTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir / "warden.phn";
    {
      FILE* f = fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(c.Text.data(), 1, c.Text.size(), f);
      fclose(f);
    }
    TestConsole tc;
    TInput keyboard{-1, -1};
    BbsConfig config;
    TTerminalClient client{tc.Con, keyboard, config, TerminalSettings{}};
    client.BookFile = file;
    client.BookState = LoadPhoneBook(client.Book, client.BookFile);
    EXPECT_EQ(client.BookState, c.Read);
    if (c.Read == BookRead::Partial) {
      EXPECT_EQ(client.Book[1].Name, "First");
    }
    client.Book[4].Name = "A change";
    tc.ClearOutput();
    client.SaveBook();
    EXPECT_NE(tc.Output().find(std::string("Unable to save the phone book warden.phn: ") + c.Said),
              std::string::npos)
        << tc.Output();
    EXPECT_EQ(test::FileText(file), c.Text);
  }
}

}  // namespace
}  // namespace warden
