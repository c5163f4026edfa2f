// ALT-I in the directory of the real program in tmux: a SyncTERM dialing directory in the
// sysop's home is imported into the blank entries, the report box counts what became of
// each system, the imported entry calls the simulated BBS, and a wrong path or Escape
// changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "peers/bbs_telnet_peer.h"
#include "terminal_e2e.h"

namespace warden {
namespace {

using test::TTmuxSession;

// A line of the report box: the label, then the count right-aligned in six columns.
std::string Row(const std::string& label, int n) {
  std::string text = label + std::string(30 - label.size(), ' ');
  const std::string count = std::to_string(n);
  return text + std::string(6 - count.size(), ' ') + count;
}

class SyncTermImportE2E : public test::TerminalE2E {
 protected:
  // Warden with HOME in the test's directory, on its directory screen.
  void StartWithHome() {
    Home = Dir / "home";
    ASSERT_EQ(mkdir(Home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Home + "/.syncterm").c_str(), 0700), 0);
    test::TmuxOptions options;
    options.Dir = Dir.Path();
    options.Env = {{"HOME", Home}};
    Session = std::make_unique<TTmuxSession>(options);
    ASSERT_TRUE(Session->Start()) << Session->Error();
    ASSERT_TRUE(Session->WaitForText("ESC/Quit")) << Session->Screen();
    OpenDirectory();
  }
  void WriteList(const std::string& text) {
    std::ofstream out(Home + "/.syncterm/syncterm.lst", std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Home;
};

TEST_F(SyncTermImportE2E, ImportsIntoBlankEntriesReportsAndTheEntryCallsTheBbs) {
  test::TBbsTelnetPeer bbs(Dir.Path());
  ASSERT_TRUE(bbs.Ok()) << bbs.Problem();
  StartWithHome();
  WriteList("[Tarpon via SyncTERM]\n\tAddress=127.0.0.1\n\tPort=" + std::to_string(bbs.Port()) +
            "\n\tConnectionType=Telnet\n\tUserName=Demo Caller\n\tPassword=pw4demo\n\n"
            "[Same as Local Login]\n\tAddress=localhost\n\tConnectionType=Telnet\n\n"
            "[Old Modem Board]\n\tAddress=555-0100\n\tConnectionType=Modem\n\n"
            "[Another]\n\tAddress=other.example\n\tConnectionType=RLogin\n");
  const std::string localLogins = Section(1) + Section(2) + Section(3);
  TTmuxSession& s = *Session;

  ASSERT_TRUE(s.SendKeys({"M-i"}));
  ASSERT_TRUE(s.WaitForText("Dialing directory to import")) << s.Screen();
  EXPECT_NE(s.Screen().find("~/.syncterm/syncterm.lst"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText(Row("Imported", 2))) << s.Screen();
  EXPECT_NE(s.Screen().find(Row("Skipped, already in the book", 1)), std::string::npos)
      << s.Screen();
  EXPECT_NE(s.Screen().find(Row("Skipped, not supported", 1)), std::string::npos) << s.Screen();
  EXPECT_NE(s.Screen().find(Row("Did not fit, no blank entry", 0)), std::string::npos)
      << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Tarpon via SyncTERM")) << s.Screen();
  EXPECT_NE(s.Line(16).find("Tarpon via SyncTERM"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(17).find("Another"), std::string::npos) << s.Screen();

  // Saved at once, the local logins untouched.
  EXPECT_EQ(Section(1) + Section(2) + Section(3), localLogins);
  EXPECT_NE(Section(4).find("\tname=Tarpon via SyncTERM\n\taddress=127.0.0.1\n\tport=" +
                            std::to_string(bbs.Port()) + "\n\tproto=1\n"),
            std::string::npos)
      << Section(4);
  EXPECT_NE(Section(4).find("\tuser=Demo Caller\n\tpass=pw4demo\n"), std::string::npos);
  EXPECT_NE(Section(5).find("\tproto=2\n"), std::string::npos) << Section(5);
  EXPECT_EQ(test::FileMode(BookFile()), 0600);

  // The imported entry calls the BBS, and its login is the imported one.
  ASSERT_TRUE(s.SendKeys({"Down", "Down", "Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Enter your name")) << s.Screen() << bbs.Log();
  ASSERT_TRUE(s.SendKeys({"M-l"}));
  ASSERT_TRUE(s.WaitForText("User: Demo Caller")) << s.Screen() << bbs.Log();
  ASSERT_TRUE(s.Type("g"));
  ASSERT_TRUE(s.WaitForText("Connection terminated")) << s.Screen() << bbs.Log();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());

  // The same file again: everything is in the book now, nothing is added twice.
  const std::string book = ReadBook();
  ASSERT_TRUE(s.SendKeys({"M-i"}));
  ASSERT_TRUE(s.WaitForText("Dialing directory to import")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText(Row("Skipped, already in the book", 3))) << s.Screen();
  EXPECT_NE(s.Screen().find(Row("Imported", 0)), std::string::npos) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  EXPECT_EQ(ReadBook(), book);
  LeaveDirectory();
  Quit();
}

TEST_F(SyncTermImportE2E, AWrongPathOrEscapeChangesNothing) {
  StartWithHome();
  const std::string book = ReadBook();
  TTmuxSession& s = *Session;

  // No file at the default path.
  ASSERT_TRUE(s.SendKeys({"M-i"}));
  ASSERT_TRUE(s.WaitForText("Dialing directory to import")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Unable to open ~/.syncterm/syncterm.lst")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());

  // A directory typed in place of the default.
  ASSERT_TRUE(s.SendKeys({"M-i"}));
  ASSERT_TRUE(s.WaitForText("Dialing directory to import")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"End"}));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(s.SendKeys({"BSpace"}));
  ASSERT_TRUE(s.Type(Home));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Not a plain file: ")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());

  // Escape leaves the question; the directory is drawn again as it was.
  WriteList("[X]\nAddress=x.example\nConnectionType=Telnet\n");
  ASSERT_TRUE(s.SendKeys({"M-i"}));
  ASSERT_TRUE(s.WaitForText("Dialing directory to import")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("Dialing directory to import")) << s.Screen();
  EXPECT_EQ(s.Screen().find("Imported"), std::string::npos) << s.Screen();
  EXPECT_TRUE(s.WaitForText("Warden Telnet Directory")) << s.Screen();
  EXPECT_EQ(ReadBook(), book);
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden
