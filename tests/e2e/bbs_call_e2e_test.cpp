// The demo's call, made by the real program in tmux: the phone book the demo writes, the
// node simulator's telnet door on loopback, the BBS's screens in the session, a download
// and an upload in its file area (lrzsz's sz and rz run by the BBS), the remote hanging
// up after the goodbye, and the call counted in the book.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "file_text.h"
#include "peers/bbs_telnet_peer.h"
#include "terminal_e2e.h"

namespace warden {
namespace {

using test::Today;
using test::TTmuxSession;

class BbsCallE2E : public test::TerminalE2E {};

TEST_F(BbsCallE2E, TheDemoBookCallsTheSimulatedBbsAndTheCallIsCounted) {
  // The file area's batch: every byte value with bare CRs, CR NUL pairs and 255s, and
  // text; downloads land in downloads/, and one file there is for the upload.
  std::string binary;
  for (int r = 0; r < 32; ++r)
    for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  binary += std::string("\r\0\r\r\n\xff\xff\0\r", 9);
  std::string text;
  for (int i = 0; i < 500; ++i) text += "Line " + std::to_string(i) + " of the list\r\n";
  ASSERT_EQ(mkdir((Dir / "files").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((Dir / "downloads").c_str(), 0700), 0);
  std::ofstream(Dir / "files/BYTES.BIN", std::ios::binary) << binary;
  std::ofstream(Dir / "files/LIST.TXT", std::ios::binary) << text;
  std::ofstream(Dir / "warden.ini") << "[General]\ntransfer_dir=" << Dir / "downloads/"
                                    << "\nauto_zmodem=1\n";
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
  // D: the BBS runs sz, Warden receives by itself, the BBS says how it went.
  ASSERT_TRUE(s.Type("d"));
  ASSERT_TRUE(s.WaitForText("Zmodem Download ended", 30000)) << s.Screen() << bbs.Log();
  EXPECT_NE(s.Screen().find("BYTES.BIN"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Space"}));
  ASSERT_TRUE(s.WaitForText("Download complete: 2 files.", 30000)) << s.Screen() << bbs.Log();
  EXPECT_TRUE(test::FileText(Dir / "downloads/BYTES.BIN") == binary);
  EXPECT_TRUE(test::FileText(Dir / "downloads/LIST.TXT") == text);
  EXPECT_TRUE(bbs.WaitForLog("download 3 complete exit 0", 5000)) << bbs.Log();
  // U: the BBS runs rz, Warden's browser opens by itself in the transfer directory.
  ASSERT_TRUE(s.Type("u"));
  ASSERT_TRUE(s.WaitForText("Upload file", 10000)) << s.Screen();
  EXPECT_NE(s.Screen().find("LIST.TXT"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));  // "BYTES.BIN" comes first
  ASSERT_TRUE(s.WaitForText("Zmodem Upload ended", 30000)) << s.Screen() << bbs.Log();
  ASSERT_TRUE(s.SendKeys({"Space"}));
  ASSERT_TRUE(s.WaitForText("Thank you for the upload: BYTES.BIN.", 30000))
      << s.Screen() << bbs.Log();
  EXPECT_TRUE(test::FileText(Dir / "uploads/BYTES.BIN") == binary);
  ASSERT_TRUE(s.Type("q"));
  ASSERT_TRUE(s.WaitForText("Main Menu Command")) << s.Screen();
  // The goodbye: the BBS hangs up and the session ends by itself.
  ASSERT_TRUE(s.Type("g"));
  ASSERT_TRUE(s.WaitForText("Connection terminated")) << s.Screen() << bbs.Log();
  EXPECT_TRUE(bbs.WaitForLog("logoff 3", 5000)) << bbs.Log();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());

  const std::string section = Section(4);
  EXPECT_NE(section.find("\tlast=" + Today() + "\n"), std::string::npos) << section;
  EXPECT_NE(section.find("\tcalls=1\n"), std::string::npos) << section;
  EXPECT_EQ(test::FileMode(BookFile()), 0600);
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden
