// Captures and the scrollback's search and save in the real program in tmux: a telnet
// session with Debian's telnetd on loopback, a snoop of the node simulator, and a transfer
// directory on a full disk (a tiny tmpfs, when run as root).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "peers/telnetd_peer.h"
#include "sim_run.h"
#include "small_disk.h"
#include "terminal_e2e.h"

namespace warden::test {
namespace {

// The names in `dir` that start with `prefix`.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

class CaptureE2E : public test::TerminalE2E {
 protected:
  void SetUp() override {
    TerminalE2E::SetUp();
    if (Telnetd.Unavailable()) GTEST_SKIP() << Telnetd.Problem();
    ASSERT_TRUE(Telnetd.Ok()) << Telnetd.Problem();
    Files = Dir / "downloads/";
  }

  // Warden with `ini` (the transfer directory added), called into telnetd's shell.
  void LogIn(const std::string& ini = "") {
    std::ofstream(Dir / "warden.ini") << "[General]\ntransfer_dir=" + Files + "\n" + ini;
    BookEntry e = test::LoopbackEntry("Loopback telnetd", Telnetd.Port());
    e.User = Telnetd.User();
    e.Pass = Telnetd.Password();
    WriteBook(BookText({{1, e}}));
    ASSERT_NO_FATAL_FAILURE(CallAndLogIn([this] { return Telnetd.Log(); }));
  }

  // A message box's text, then Enter closes it.
  void Box(const std::string& text) {
    ASSERT_TRUE(Session->WaitForText(text)) << Session->Screen();
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
    ASSERT_TRUE(Session->WaitForTextGone(text)) << Session->Screen();
  }

  void HangUp() {
    ASSERT_TRUE(Session->SendKeys({"M-x"}));
    ASSERT_TRUE(Session->WaitForText("Connection terminated")) << Session->Screen();
    BackToDirectoryAndQuit();
  }

  test::TTelnetdPeer Telnetd;
  std::string Files;
};

TEST_F(CaptureE2E, AltPCapturesTheSessionsBytesWithoutTheTelnetLayer) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") != std::string::npos; }))
      << s.Screen();
  // The transfer directory did not exist: it is made for the owner only.
  EXPECT_EQ(test::FileMode(Dir / "downloads"), 0700);
  // A byte 255 crosses telnet as IAC IAC; colours as the host sent them.
  Command("printf 'A\\377B \\033[1;31mred\\033[0m cap-%s\\n' $((6*7))");
  ASSERT_TRUE(s.WaitForText("cap-42")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_NO_FATAL_FAILURE(Box("Capture saved in"));
  EXPECT_EQ(s.Line(25).find("CAPTURE ON"), std::string::npos) << s.Screen();
  Command("echo not-captured");
  ASSERT_TRUE(s.WaitForText("not-captured")) << s.Screen();

  const auto made = FilesIn(Files, "capture-Loopback_telnetd-");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].substr(made[0].size() - 4), ".ans");
  const std::string captured = test::FileText(Files + made[0]);
  EXPECT_NE(captured.find("A\xff"
                          "B \x1b[1;31mred\x1b[0m cap-42"),
            std::string::npos)
      << captured;
  EXPECT_EQ(captured.find("\xff\xff"), std::string::npos);
  EXPECT_EQ(captured.find("not-captured"), std::string::npos);

  // A capture running when the call ends is closed and said where it went.
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") != std::string::npos; }));
  Command("echo second-$((1+1))");
  ASSERT_TRUE(s.WaitForText("second-2")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_NO_FATAL_FAILURE(Box("Capture saved in"));
  ASSERT_TRUE(s.WaitForText("Connection terminated")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  const auto both = FilesIn(Files, "capture-Loopback_telnetd-");
  ASSERT_EQ(both.size(), 2u);
  std::string second;
  for (const auto& name : both)
    if (name != made[0]) second = test::FileText(Files + name);
  EXPECT_NE(second.find("second-2"), std::string::npos) << second;
  EXPECT_EQ(test::FileText(Files + made[0]), captured);
  LeaveDirectory();
  Quit();
}

TEST_F(CaptureE2E, ScrollbackOfTheChosenSizeIsSearchedAndSaved) {
  ASSERT_NO_FATAL_FAILURE(LogIn("scrollback = 2000\n"));
  TTmuxSession& s = *Session;
  Command("seq 1 1500; echo seq-$((7*6))");
  ASSERT_TRUE(s.WaitForText("seq-42", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-b"}));
  ASSERT_TRUE(s.WaitForText("Space/Status")) << s.Screen();
  ASSERT_TRUE(s.Type("/"));
  ASSERT_TRUE(s.WaitForText("Search for:")) << s.Screen();
  ASSERT_TRUE(s.Type("1234"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return test::HasLine(s, "1234"); })) << s.Screen();
  // The match is highlighted: white on red.
  int y = 0;
  for (int line = 1; line <= TTmuxSession::Rows; ++line)
    if (s.Line(line) == "1234") y = line;
  const auto cells = test::VisibleCells(s.Screen(true));
  ASSERT_GE(static_cast<int>(cells.size()), y);
  EXPECT_NE(cells[static_cast<size_t>(y - 1)].find("/41/"), std::string::npos)
      << cells[static_cast<size_t>(y - 1)];
  // No older line holds it.
  ASSERT_TRUE(s.Type("n"));
  ASSERT_NO_FATAL_FAILURE(Box("Not found: 1234"));
  // The first lines, which a history of 1000 would have lost, are still there.
  ASSERT_TRUE(s.Type("/"));
  ASSERT_TRUE(s.WaitForText("Search for:")) << s.Screen();
  ASSERT_TRUE(s.Type("seq 1 1500"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return s.Screen().find("$ seq 1 1500") != std::string::npos; }))
      << s.Screen();
  ASSERT_TRUE(s.Type("/"));
  ASSERT_TRUE(s.WaitForText("Search for:")) << s.Screen();
  ASSERT_TRUE(s.Type("no such text"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_NO_FATAL_FAILURE(Box("Not found: no such text"));

  ASSERT_TRUE(s.Type("S"));
  ASSERT_NO_FATAL_FAILURE(Box("Scrollback saved in"));
  const auto saved = FilesIn(Files, "scrollback-");
  ASSERT_EQ(saved.size(), 1u);
  const std::string text = test::FileText(Files + saved[0]);
  std::string numbers;
  for (int i = 1; i <= 1500; ++i) numbers += std::to_string(i) + "\n";
  EXPECT_NE(text.find("$ seq 1 1500; echo seq-$((7*6))\n" + numbers + "seq-42\n"),
            std::string::npos)
      << text.substr(0, 400);
  // Trailing blanks are cut: the prompt line ends in "$".
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("ALT/B-Scrollback") != std::string::npos; }))
      << s.Screen();
  HangUp();
}

TEST_F(CaptureE2E, AFullDiskStopsTheCaptureAndTheSaveAndTheSessionGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "a tmpfs needs root";
  const TSmallDisk disk(Files, "4k");
  ASSERT_TRUE(disk.Ok()) << disk.Error();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  TTmuxSession& s = *Session;
  Command("seq 1 3000 | tail -n 900; echo done-$((1+1))");
  ASSERT_TRUE(s.WaitForText("done-2", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-b"}));
  ASSERT_TRUE(s.WaitForText("Space/Status")) << s.Screen();
  ASSERT_TRUE(s.Type("S"));
  ASSERT_NO_FATAL_FAILURE(Box("Unable to save the scrollback: the disk is full"));
  // Half a history is no copy: nothing is left behind.
  EXPECT_TRUE(FilesIn(Files, "scrollback-").empty());
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("ALT/B-Scrollback") != std::string::npos; }))
      << s.Screen();

  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") != std::string::npos; }))
      << s.Screen();
  Command("seq 100000 103000; echo done-$((2+2))");
  ASSERT_NO_FATAL_FAILURE(Box("Capture stopped, the disk is full"));
  EXPECT_EQ(s.Line(25).find("CAPTURE ON"), std::string::npos) << s.Screen();
  // The session goes on, and what fitted stays in the file.
  Command("echo still-$((2+3))");
  ASSERT_TRUE(s.WaitForText("still-5", 10000)) << s.Screen();
  const auto made = FilesIn(Files, "capture-");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(test::FileText(Files + made[0]).find("100000"), std::string::npos);
  HangUp();
}

// A snoop's capture: from ALT-P on, what the node sends, in a file named after the node;
// ALT-P again or the end of the snoop closes it, and so does the end of the program.
TEST(SnoopCaptureE2E, AltPCapturesWhatTheNodeSendsUntilStoppedOrEnded) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  test::TSimRun bbs;
  // The node number is this test's own: the snoop FIFO is the machine's. The terminal
  // takes UTF-8, as tmux's does.
  bbs.Root = dir / "bbs/";
  ASSERT_EQ(simtest::RunSim({"create", bbs.Root, "--nodes", "93", "--history-days", "2", "--utf8"}),
            0);
  ASSERT_TRUE(bbs.Sim.Start({"run", bbs.Root}) && bbs.Sim.WaitFor("ready 93 nodes"));
  const std::string caps = bbs.Root + "caps/";
  std::ofstream(bbs.Root + "warden.ini") << "[General]\ntransfer_dir=" + caps + "\n";
  ASSERT_TRUE(bbs.Do("logon 93 Bob"));
  TTmuxSession s(bbs.Root);
  ASSERT_TRUE(s.Start()) << s.Error();
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  auto snoop = [&] {
    ASSERT_TRUE(s.SendKeys({"End", "Enter"}));
    ASSERT_TRUE(s.WaitForText("S Snoop")) << s.Screen();
    ASSERT_TRUE(s.Type("S"));
    ASSERT_TRUE(s.WaitForText(" User Bob", 10000)) << s.Screen();
  };
  ASSERT_NO_FATAL_FAILURE(snoop());
  ASSERT_TRUE(bbs.Do("snoop-write 93 \"before the capture\""));
  ASSERT_TRUE(s.WaitForText("before the capture", 8000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") != std::string::npos; }))
      << s.Screen();
  ASSERT_TRUE(bbs.Do("snoop-write 93 \"\\e[1;33mCaught\\e[0m on node 93\""));
  ASSERT_TRUE(s.WaitForText("Caught on node 93", 8000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(s.WaitForText("Capture saved in")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") == std::string::npos; }));
  // The box goes without a trace.
  EXPECT_TRUE(s.WaitForTextGone("capture-node93")) << s.Screen();
  ASSERT_TRUE(bbs.Do("snoop-write 93 \"after the capture\""));
  ASSERT_TRUE(s.WaitForText("after the capture", 8000)) << s.Screen();
  auto made = FilesIn(caps, "capture-node93-");
  ASSERT_EQ(made.size(), 1u);
  const std::string first = made[0];
  EXPECT_EQ(test::FileText(caps + first), "\x1b[1;33mCaught\x1b[0m on node 93");
  EXPECT_EQ(test::FileMode(bbs.Root + "caps"), 0700);

  // Escape ends the snoop and with it the capture.
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") != std::string::npos; }));
  ASSERT_TRUE(bbs.Do("snoop-write 93 \"\\e[2J\\e[Hsecond one\""));
  ASSERT_TRUE(s.WaitForText("second one", 8000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("Capture saved in")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  made = FilesIn(caps, "capture-node93-");
  ASSERT_EQ(made.size(), 2u);
  for (const auto& name : made)
    if (name != first) {
      EXPECT_EQ(test::FileText(caps + name), "\x1b[2J\x1b[Hsecond one");
    }

  // The program ended by a signal in the middle of a capture leaves it whole.
  ASSERT_NO_FATAL_FAILURE(snoop());
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).find("CAPTURE ON") != std::string::npos; }));
  ASSERT_TRUE(bbs.Do("snoop-write 93 \"\\e[2J\\e[Hlast words\""));
  ASSERT_TRUE(s.WaitForText("last words", 8000)) << s.Screen();
  ASSERT_TRUE(s.Signal(SIGTERM));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 128 + SIGTERM);
  EXPECT_EQ(s.SttyAfter(), s.SttyBefore());
  made = FilesIn(caps, "capture-node93-");
  ASSERT_EQ(made.size(), 3u);
  // The node's screen, which it sends when a snoop begins, may come first.
  const std::string end = "\x1b[2J\x1b[Hlast words";
  int lastWords = 0;
  for (const auto& name : made) {
    const std::string text = test::FileText(caps + name);
    lastWords += text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
  }
  EXPECT_EQ(lastWords, 1);
}

}  // namespace
}  // namespace warden::test
