// The client's save of the phone book: a save that fails says so, one that works says
// nothing.
#include "terminal/terminal_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "console/key_feed.h"
#include "console/test_console.h"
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

  KeyFeed keys("");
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

}  // namespace
}  // namespace warden
