// The real program in tmux calling a host that treats it badly (tools/hostile_host): floods
// of options, text and cursor requests, a subnegotiation or control strings that never
// end, parameters far out of range, and ZModem senders that offer hostile names, sizes and
// batches. Whatever the host does, Warden keeps running, its screen stays its own, its
// keys act, nothing outside the transfer directory is created or changed, and it ends
// cleanly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>

#include "file_text.h"
#include "peers/hostile_host_peer.h"
#include "terminal_e2e.h"

namespace warden {
namespace {

using test::BookEntry;
using test::BookText;
using test::THostileHostPeer;
using test::TTmuxSession;
using test::WaitFor;

using Clock = std::chrono::steady_clock;

class HostileHostE2E : public test::TerminalE2E {
 protected:
  void SetUp() override {
    TerminalE2E::SetUp();
    Files = Dir / "files";
    ASSERT_EQ(mkdir(Files.c_str(), 0700), 0);
  }

  // Warden calling the host: the scenario's greeting is on the screen afterwards.
  void Call(THostileHostPeer& host, const std::string& scenario) {
    ASSERT_TRUE(host.Ok()) << host.Problem();
    OpenDirectoryOnHost("Hostile host", host.Port(), Files);
    // What the call may touch: the phone book (the call is counted) and the transfer
    // directory. Everything else is kept to compare with at the end.
    Before = FilesOutside(Files);
    PasswdBefore = test::FileText("/etc/passwd");
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
    // The scenario may well scroll its greeting away or clear it at once.
    ASSERT_FALSE(host.LineStarting("caller", 10000).empty()) << Session->Screen();
    (void)scenario;
  }

  // The screen is still Warden's: the session's status bar on line 25.
  void ExpectStatusBar() {
    EXPECT_NE(Session->Line(25).find("ALT-X/Quit"), std::string::npos) << Session->Screen();
  }

  // ALT-X hangs up, the directory and the main screen come back, Warden ends cleanly, and
  // nothing but the phone book and the transfer directory changed.
  void HangUpAndQuit() {
    ASSERT_TRUE(Session->SendKeys({"M-x"}));
    ASSERT_TRUE(Session->WaitForText("Connection terminated", 5000)) << Session->Screen();
    ASSERT_NO_FATAL_FAILURE(BackToDirectoryAndQuit());
    EXPECT_EQ(FilesOutside(Files), Before)
        << "files outside the transfer directory were created or changed";
    EXPECT_TRUE(test::FileText("/etc/passwd") == PasswdBefore);
    EXPECT_NE(test::FileText(BookFile()).find("name=Hostile host"), std::string::npos);
  }

  // Milliseconds from sending `key` until `text` shows.
  long long MsUntil(const std::string& key, const std::string& text) {
    const auto start = Clock::now();
    EXPECT_TRUE(Session->SendKeys({key}));
    EXPECT_TRUE(Session->WaitForText(text, 10000)) << Session->Screen();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }

  // The names in the transfer directory.
  std::vector<std::string> Received() const {
    std::vector<std::string> names;
    DIR* d = opendir(Files.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.emplace_back(e->d_name);
    closedir(d);
    return names;
  }

  // The host's batch ends with after.txt received whole, and the session comes back (any
  // key closes a closing summary, should one be up).
  void ZmodemBatchEnds(THostileHostPeer& host) {
    ASSERT_FALSE(host.LineStarting("batch ", 60000).empty()) << host.Log() << Session->Screen();
    ASSERT_TRUE(WaitFor([&] { return test::FileText(Files + "/after.txt") == "after\n"; }, 10000))
        << Session->Screen();
    SessionBack();
  }

  void SessionBack() {
    ASSERT_TRUE(WaitFor(
        [&] {
          if (Session->Screen().find("ZMODEM-DONE") != std::string::npos) return true;
          (void)Session->SendKeys({"Enter"});
          return false;
        },
        20000))
        << Session->Screen();
    ExpectStatusBar();
  }

  std::string Files;
  std::map<std::string, std::string> Before;
  std::string PasswdBefore;
};

TEST_F(HostileHostE2E, AFloodOfOptionRequestsIsAnsweredAndTheTextAfterItShows) {
  THostileHostPeer host("options");
  Call(host, "options");
  ASSERT_TRUE(Session->WaitForText("OPTIONS-DONE", 30000)) << Session->Screen();
  // None of the requests shows as text: no glyph of the command bytes 251-254 (the screen
  // is drawn in UTF-8 here).
  const std::string screen = Session->Screen();
  for (const char* glyph : {"\u221a", "\u00b2", "\u207f", "\u25a0"})
    EXPECT_EQ(screen.find(glyph), std::string::npos) << glyph << "\n" << screen;
  ExpectStatusBar();
  EXPECT_FALSE(host.LineStarting("answers ", 10000).empty()) << host.Log();
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, ASubnegotiationThatNeverEndsLeavesTheKeysWorking) {
  THostileHostPeer host("subneg");
  Call(host, "subneg");
  ASSERT_TRUE(Session->WaitForText("SUBNEG-START", 10000)) << Session->Screen();
  EXPECT_EQ(Session->Screen().find("xxxx"), std::string::npos) << Session->Screen();
  ExpectStatusBar();
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, ParametersFarOutOfRangeKeepTheScreenWardens) {
  THostileHostPeer host("cursor");
  Call(host, "cursor");
  ASSERT_TRUE(WaitFor([&] { return Session->Line(1) == "CURSOR-DONE"; }, 20000))
      << Session->Screen();
  ExpectStatusBar();
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, UnterminatedControlStringsOfMegabytesShowNothing) {
  THostileHostPeer host("strings");
  Call(host, "strings");
  ASSERT_TRUE(Session->WaitForText("STRINGS-DONE", 30000)) << Session->Screen();
  EXPECT_EQ(Session->Screen().find("SSSS"), std::string::npos) << Session->Screen();
  EXPECT_EQ(Session->Title().find("SSSS"), std::string::npos);
  ExpectStatusBar();
  HangUpAndQuit();
}

// Real time: the keys must act within 200 ms while 100 MB pour in.
TEST_F(HostileHostE2E, TimingKeysActWithin200MsDuringAFloodOf100MB) {
  THostileHostPeer host("flood");
  Call(host, "flood");
  ASSERT_TRUE(Session->WaitForText("flood line", 10000)) << Session->Screen();
  EXPECT_LE(MsUntil("M-b", "Scrollback"), 200) << "ALT-B during the flood";
  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(WaitFor([&] { return Session->Line(25).find("ALT-X/Quit") != std::string::npos; }))
      << Session->Screen();
  EXPECT_TRUE(host.LineStarting("sent ", 500).empty()) << "the flood ended before the keys";
  EXPECT_LE(MsUntil("M-x", "Connection terminated"), 200) << "ALT-X during the flood";
  BackToDirectoryAndQuit();
}

// Real time: the host reads nothing for 10 s while asking for 10^5 cursor reports.
TEST_F(HostileHostE2E, TimingCursorReportsAHostDoesNotReadNeverBlockTheScreen) {
  THostileHostPeer host("cpr");
  Call(host, "cpr");
  ASSERT_TRUE(Session->WaitForText("CPR-SENT", 20000)) << Session->Screen();
  EXPECT_LE(MsUntil("M-b", "Scrollback"), 200) << "ALT-B while the host reads nothing";
  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Session->WaitForText("CPR-DONE", 30000)) << Session->Screen();
  const std::string replies = host.LineStarting("cpr-replies ", 5000);
  ASSERT_FALSE(replies.empty()) << host.Log();
  const long n = std::atol(replies.c_str() + 12);
  EXPECT_GE(n, 1) << "Warden answers cursor requests";
  EXPECT_LE(n, 100000) << "never more answers than requests";
  ExpectStatusBar();
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, ZmodemNamesThatClimbOutOrCarryControlsStayInTheTransferDirectory) {
  THostileHostPeer host("zm-names");
  Call(host, "zm-names");
  ASSERT_FALSE(host.LineStarting("batch ", 60000).empty()) << host.Log() << Session->Screen();
  ASSERT_TRUE(WaitFor([&] { return test::FileText(Files + "/ok.txt") == "fine\n"; }, 10000))
      << Session->Screen();
  for (const std::string& name : Received()) {
    EXPECT_EQ(name.find_first_of(std::string("\x1b\r\n\x07/", 5)), std::string::npos) << name;
    EXPECT_LE(name.size(), 255u);
  }
  SessionBack();
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, AZmodemFileOfFiveGigabytesIsRefusedAndTheBatchGoesOn) {
  THostileHostPeer host("zm-size");
  Call(host, "zm-size");
  ZmodemBatchEnds(host);
  EXPECT_FALSE(test::FileIsThere(Files + "/huge.bin"));
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, ZmodemFilesShorterAndLongerThanOfferedEndCleanly) {
  THostileHostPeer host("zm-lies");
  Call(host, "zm-lies");
  ZmodemBatchEnds(host);
  HangUpAndQuit();
}

TEST_F(HostileHostE2E, ABatchOfTenThousandFilesArrivesWhole) {
  THostileHostPeer host("zm-batch", {"--files", "10000"});
  Call(host, "zm-batch");
  ASSERT_FALSE(host.LineStarting("batch ", 240000).empty()) << host.Log() << Session->Screen();
  EXPECT_EQ(Received().size(), 10000u);
  EXPECT_EQ(test::FileText(Files + "/f10000.txt"), "file 10000\n");
  SessionBack();
  HangUpAndQuit();
}

}  // namespace
}  // namespace warden
