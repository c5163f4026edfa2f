// The terminal client of the real program in tmux: the directory reached with Space, the
// phone book file it makes and changes, the book editor, and the way back to the main
// screen.
#include "terminal_e2e.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bbs_fixture.h"
#include "support/text_utils.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::TTmuxSession;

using test::FileIsThere;
using test::FileMode;
using test::FileMtimeNs;
using test::WaitFor;

class DirectoryE2E : public test::TerminalE2E {};

TEST_F(DirectoryE2E, FirstVisitCreatesThePhoneBookAndEscapeGivesTheMainScreenBack) {
  StartMain();
  TTmuxSession& s = *Session;
  const std::string mainScreen = s.Screen();
  EXPECT_FALSE(FileIsThere(BookFile()));
  OpenDirectory();
  EXPECT_EQ(FileMode(BookFile()), 0600);
  EXPECT_EQ(Section(1),
            "[1]\n\tname=Local Login TELNET\n\taddress=localhost\n\tport=0\n\tproto=1\n"
            "\tiptype=0\n\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");
  EXPECT_NE(
      Section(2).find("\tname=Local Login RLOGIN\n\taddress=localhost\n\tport=0\n\tproto=2\n"),
      std::string::npos);
  EXPECT_NE(Section(3).find("\tname=Local Login SSH\n\taddress=localhost\n\tport=0\n\tproto=3\n"),
            std::string::npos);
  EXPECT_EQ(Section(100),
            "[100]\n\tname=\n\taddress=\n\tport=0\n\tproto=1\n\tiptype=0\n"
            "\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");

  // The directory's screen: heads, the three local logins, the help line.
  EXPECT_NE(s.Line(11).find("System Name"), std::string::npos);
  EXPECT_NE(s.Line(13).find("Local Login TELNET"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(14).find("Local Login RLOGIN"), std::string::npos);
  EXPECT_NE(s.Line(15).find("Local Login SSH"), std::string::npos);
  EXPECT_NE(s.Line(23).find("Warden Telnet Directory"), std::string::npos);
  EXPECT_EQ(s.Line(25),
            " ENTER: Call   ALT+E: Edit   CTRL+I/INS: Add   CTRL+D/DEL: Delete  ESCAPE: Quit");

  // Typing searches; the text shows in brackets on line 23.
  ASSERT_TRUE(s.Type("SSH"));
  ASSERT_TRUE(WaitFor([&] { return s.Line(23).find("[ssh]") == 2; })) << s.Screen();

  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(WaitFor([&] { return s.Screen() == mainScreen; })) << s.Screen() << "\n---- before:\n"
                                                                 << mainScreen;
  Quit();
}

TEST_F(DirectoryE2E, AddDeleteAndEditChangeTheFile) {
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();

  // Insert on entry 1: a blank entry there, the local logins one place down.
  const std::string before = ReadBook();
  ASSERT_TRUE(s.SendKeys({"IC"}));
  ASSERT_TRUE(WaitFor([&] { return ReadBook() != before; }));
  EXPECT_NE(Section(1).find("\tname=\n\taddress=\n"), std::string::npos) << Section(1);
  EXPECT_NE(Section(2).find("\tname=Local Login TELNET\n"), std::string::npos);
  EXPECT_NE(Section(4).find("\tname=Local Login SSH\n"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return s.Line(14).find("Local Login TELNET") != std::string::npos; }))
      << s.Screen();

  // Delete it again (answering yes), then delete the TELNET login: RLOGIN moves to 1.
  for (int round = 0; round < 2; ++round) {
    const std::string was = ReadBook();
    ASSERT_TRUE(s.SendKeys({"DC"}));
    ASSERT_TRUE(
        s.WaitForText(round == 0 ? "Delete entry 1?" : "Delete entry 1, Local Login TELNET?"))
        << s.Screen();
    ASSERT_TRUE(s.Type("y"));
    ASSERT_TRUE(WaitFor([&] { return ReadBook() != was; })) << round;
  }
  EXPECT_NE(Section(1).find("\tname=Local Login RLOGIN\n"), std::string::npos) << Section(1);
  EXPECT_NE(Section(2).find("\tname=Local Login SSH\n"), std::string::npos);
  EXPECT_NE(Section(100).find("\tname=\n\taddress=\n"), std::string::npos);

  // Answering no keeps the entry.
  const std::string kept = ReadBook();
  ASSERT_TRUE(s.SendKeys({"C-d"}));
  ASSERT_TRUE(s.WaitForText("Delete entry 1, Local Login RLOGIN?")) << s.Screen();
  ASSERT_TRUE(s.Type("n"));
  ASSERT_TRUE(s.WaitForTextGone("Delete this"));
  EXPECT_EQ(ReadBook(), kept);

  // Edit entry 3 (blank): name, address and port, confirmed.
  ASSERT_TRUE(s.SendKeys({"Down", "Down", "M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  ASSERT_TRUE(s.Type("n"));
  ASSERT_TRUE(s.Type("Test BBS"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.Type("a"));
  ASSERT_TRUE(s.Type("10.1.2.3"));
  ASSERT_TRUE(s.SendKeys({"Enter", "Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] { return Section(3).find("Test BBS") != std::string::npos; }))
      << s.Screen();
  EXPECT_EQ(Section(3),
            "[3]\n\tname=Test BBS\n\taddress=10.1.2.3\n\tport=0\n\tproto=1\n\tiptype=0\n"
            "\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");
  ASSERT_TRUE(WaitFor([&] { return s.Line(15).find("Test BBS") != std::string::npos; }))
      << s.Screen();
  EXPECT_NE(s.Line(15).find("10.1.2.3"), std::string::npos);

  // Leaving the editor without a change asks nothing and writes nothing.
  const std::string same = ReadBook();
  const std::string sameMode = std::to_string(FileMtimeNs(BookFile()));
  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("Book Editor"));
  EXPECT_EQ(s.Screen().find("Save changes?"), std::string::npos);
  EXPECT_EQ(ReadBook(), same);
  EXPECT_EQ(std::to_string(FileMtimeNs(BookFile())), sameMode);

  // A change answered no leaves the file alone too.
  ASSERT_NO_FATAL_FAILURE(EditNameAndLeave("X"));
  ASSERT_TRUE(s.Type("n"));
  ASSERT_TRUE(s.WaitForTextGone("Book Editor"));
  EXPECT_EQ(ReadBook(), same);
  EXPECT_EQ(FileMode(BookFile()), 0600);
  LeaveDirectory();
  Quit();
}

TEST_F(DirectoryE2E, LineEditorMovesByWordsWithCtrlArrows) {
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  ASSERT_TRUE(s.SendKeys({"Down", "Down", "Down", "M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  ASSERT_TRUE(s.Type("n"));
  ASSERT_TRUE(s.Type("one two three"));
  // Two words left puts the cursor on "two"; one word right on "three".
  ASSERT_TRUE(s.SendKeys({"C-Left", "C-Left", "C-Right"}));
  ASSERT_TRUE(s.Type("X"));
  ASSERT_TRUE(s.SendKeys({"C-Left", "C-Left"}));
  ASSERT_TRUE(s.Type("Y"));
  ASSERT_TRUE(s.SendKeys({"Enter", "Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] {
    return Section(4).find("\tname=one Ytwo Xthree\n") != std::string::npos;
  })) << Section(4)
      << s.Screen();
  LeaveDirectory();
  Quit();
}

TEST_F(DirectoryE2E, AnEntryWithoutAnAddressIsNotCalled) {
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  ASSERT_TRUE(s.SendKeys({"Down", "Down", "Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Address is empty")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("Address is empty"));
  EXPECT_NE(s.Screen().find("Warden Telnet Directory"), std::string::npos);
  EXPECT_EQ(s.Screen().find("Connecting"), std::string::npos);
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden

namespace warden {
namespace {

// Ctrl-Left and Ctrl-Right as the terminal sends them ("ESC [1;5D", "ESC [1;5C") move the
// book editor's line editor by words and type nothing.
TEST_F(DirectoryE2E, WordKeysMoveTheLineEditorByWords) {
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  ASSERT_TRUE(s.Type("n"));
  // The cursor starts after "Local Login TELNET".
  ASSERT_TRUE(s.SendKeys({"C-Left"}));
  ASSERT_TRUE(s.Type("X"));
  ASSERT_TRUE(s.SendKeys({"Home", "C-Right"}));
  ASSERT_TRUE(s.Type("Y"));
  ASSERT_TRUE(s.SendKeys({"Enter", "Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] {
    return Section(1).find("\tname=Local YLogin XTELNET\n") != std::string::npos;
  })) << Section(1)
      << s.Screen();
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden
