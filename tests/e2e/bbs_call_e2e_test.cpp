// The demo's call, made by the real program in tmux: the phone book the demo writes, the
// node simulator's telnet door on loopback, the BBS's screens in the session, the remote
// hanging up after the goodbye, and the call counted in the book.
#include <gtest/gtest.h>

#include <string>

#include "peers/bbs_telnet_peer.h"
#include "terminal_e2e.h"

namespace warden {
namespace {

using test::Today;
using test::TTmuxSession;

class BbsCallE2E : public test::TerminalE2E {};

TEST_F(BbsCallE2E, TheDemoBookCallsTheSimulatedBbsAndTheCallIsCounted) {
  test::TBbsTelnetPeer bbs(Dir.Path());
  ASSERT_TRUE(bbs.Ok()) << bbs.Problem();
  ASSERT_TRUE(bbs.WriteBook(BookFile(), "Demo Caller", "pw4demo"));
  StartMain();
  OpenDirectory();
  TTmuxSession& s = *Session;
  const std::string address = "127.0.0.1:" + std::to_string(bbs.Port());
  ASSERT_TRUE(s.WaitForText(address)) << s.Screen();
  EXPECT_NE(s.Line(16).find("Tarpon BBS (simulator)"), std::string::npos) << s.Screen();

  ASSERT_TRUE(s.SendKeys({"Down", "Down", "Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Enter your name")) << s.Screen() << bbs.Log();
  // The BBS asked for the terminal type and got the client's.
  EXPECT_TRUE(bbs.WaitForLog("terminal 3 ansi", 5000)) << bbs.Log();
  // ALT-L sends the entry's name and password; the BBS takes them and shows its menu.
  ASSERT_TRUE(s.SendKeys({"M-l"}));
  ASSERT_TRUE(s.WaitForText("Main Menu Command")) << s.Screen() << bbs.Log();
  EXPECT_TRUE(s.WaitForText("User: Demo Caller")) << s.Screen();
  EXPECT_TRUE(bbs.WaitForLog("logon 3 \"Demo Caller\"", 5000)) << bbs.Log();

  ASSERT_TRUE(s.Type("f"));
  ASSERT_TRUE(s.WaitForText("ZIPUTIL2.ZIP")) << s.Screen();
  ASSERT_TRUE(s.Type("d"));
  ASSERT_TRUE(s.WaitForText("100%")) << s.Screen();
  ASSERT_TRUE(s.Type("q"));
  ASSERT_TRUE(s.WaitForText("Main Menu Command")) << s.Screen();
  // The goodbye: the BBS hangs up and the session ends by itself.
  ASSERT_TRUE(s.Type("g"));
  ASSERT_TRUE(s.WaitForText("Connection terminated")) << s.Screen() << bbs.Log();
  EXPECT_TRUE(bbs.WaitForLog("logoff 3", 5000)) << bbs.Log();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Warden Telnet Directory")) << s.Screen();

  const std::string section = Section(4);
  EXPECT_NE(section.find("\tlast=" + Today() + "\n"), std::string::npos) << section;
  EXPECT_NE(section.find("\tcalls=1\n"), std::string::npos) << section;
  EXPECT_EQ(test::FileMode(BookFile()), 0600);
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden
