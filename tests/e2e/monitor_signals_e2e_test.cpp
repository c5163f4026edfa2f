// Termination signals on every screen of the monitor: the screen ends as its Escape would
// (a snoop tells its node and puts back the modes the node switched, a chat sends its end
// byte and removes its files, a question closes), then the terminal is given back whole.
//
// The snoop FIFOs /tmp/tarpon_<n> belong to the whole machine: nodes 92 and 93 are used by
// no other test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "bbs/records.h"
#include "bbs_fixture.h"
#include "sim_run.h"
#include "support/file_access.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::TSimRun;
using test::TTempDir;
using test::TTmuxSession;

// True when the last `off` the program sent is followed by an `on` (or there is none).
bool SwitchedBackOn(const std::string& bytes, const std::string& off, const std::string& on) {
  const std::size_t last = bytes.rfind(off);
  return last == std::string::npos || bytes.find(on, last) != std::string::npos;
}

// Warden in the BBS directory, every byte it sends recorded.
test::TmuxOptions Recorded(const std::string& dir) {
  test::TmuxOptions options;
  options.Dir = dir;
  options.Capture = true;
  return options;
}

bool ScreenIsClear(TTmuxSession& session) {
  return session.Screen().find_first_not_of(" \n") == std::string::npos;
}

// Opens the command menu on the last node, the one the test uses.
void OpenMenuOnLastNode(TTmuxSession& session) {
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"End"}));
  ASSERT_TRUE(session.SendKeys({"Enter"}));
  ASSERT_TRUE(session.WaitForText("S Snoop")) << session.Screen();
}

void ExpectCleanEnd(TTmuxSession& session, int sig) {
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitCode(), 128 + sig);
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore()) << "terminal settings changed";
  EXPECT_TRUE(ScreenIsClear(session)) << session.Screen();
  // What the node switched on the sysop's terminal is off again.
  const std::string bytes = session.Captured();
  EXPECT_TRUE(SwitchedBackOn(bytes, "\x1b[?25l", "\x1b[?25h")) << "the cursor is visible again";
  EXPECT_TRUE(SwitchedBackOn(bytes, "\x1b[?1049h", "\x1b[?1049l"));
}

TEST(MonitorSignalsE2E, ASignalInASnoopEndsItAsEscapeWould) {
  struct Case {
    int Signal;
    int Node;
  } cases[] = {{SIGTERM, 92}, {SIGHUP, 93}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Signal);
    TTempDir dir;
    TSimRun bbs;
    const std::string n = std::to_string(c.Node);
    ASSERT_TRUE(bbs.Start(dir, c.Node, 2));
    ASSERT_TRUE(bbs.Do("logon " + n + " Bob"));
    TTmuxSession session(Recorded(bbs.Root));
    ASSERT_NO_FATAL_FAILURE(OpenMenuOnLastNode(session));
    ASSERT_TRUE(session.Type("S"));
    ASSERT_TRUE(bbs.Saw("snoop " + n + " open")) << bbs.Log();
    ASSERT_TRUE(session.WaitForText(" User Bob")) << session.Screen();
    // The node hides the cursor and switches to the alternate screen.
    ASSERT_TRUE(bbs.Do("snoop-write " + n + " \"\\e[?25l\\e[?1049hHIDDEN\""));
    ASSERT_TRUE(session.WaitForText("HIDDEN")) << session.Screen();
    ASSERT_TRUE(session.Signal(c.Signal));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(session, c.Signal));
    EXPECT_TRUE(bbs.Saw("recv " + n + " SnoopEnd")) << bbs.Log();
  }
}

TEST(MonitorSignalsE2E, SigtermInAChatSendsTheEndByteAndRemovesItsFiles) {
  TTempDir dir;
  TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 4, 2));
  ASSERT_TRUE(bbs.Do("logon 4 Carol"));
  TTmuxSession session(Recorded(bbs.Root));
  ASSERT_NO_FATAL_FAILURE(OpenMenuOnLastNode(session));
  ASSERT_TRUE(session.Type("C"));
  ASSERT_TRUE(bbs.Saw("chat 4 answered")) << bbs.Log();
  ASSERT_TRUE(session.WaitForText("Chat mode engaged")) << session.Screen();
  ASSERT_TRUE(session.Signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(session, SIGTERM));
  EXPECT_TRUE(bbs.Saw("chat 4 ended by sysop")) << bbs.Log();
  EXPECT_FALSE(FileIsPresent(ChatStreamFile(bbs.Data(), 4)));
  EXPECT_FALSE(FileIsPresent(ChatStreamFile(bbs.Data(), SysopNode)));
  EXPECT_FALSE(FileIsPresent(NodeStatusFile(bbs.Data(), SysopNode)));
}

TEST(MonitorSignalsE2E, SigtermWhileTheChatWaitsForItsAnswerRemovesTheSysopRecord) {
  // A node that never reads its queue: the request waits its ten seconds.
  TTempDir dir;
  test::BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = 3;
  ASSERT_TRUE(MakePath(dir / "data") && MakePath(dir / "temp3"));
  ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
  NodeStatus status;
  status.SetActive(true);
  status.SetAvailable(true);
  status.SetUserName("Dan");
  ASSERT_TRUE(test::WriteFileBytes(NodeStatusFile(setup.DataPath, 3), status.Bytes.data(),
                                   NodeStatus::Size));
  TTmuxSession session(Recorded(dir.Path()));
  ASSERT_NO_FATAL_FAILURE(OpenMenuOnLastNode(session));
  ASSERT_TRUE(session.Type("C"));
  // The sysop's record is there while the node is being asked.
  const std::string record = NodeStatusFile(setup.DataPath, SysopNode);
  for (int waited = 0; !FileIsPresent(record) && waited < 5000; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(FileIsPresent(record)) << session.Screen();
  ASSERT_TRUE(session.Signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(session, SIGTERM));
  EXPECT_FALSE(FileIsPresent(NodeStatusFile(setup.DataPath, SysopNode)));
  EXPECT_EQ(session.Screen().find("Chat mode engaged"), std::string::npos);
}

TEST(MonitorSignalsE2E, SigtermInAYesNoQuestionClosesItAndEndsCleanly) {
  TTempDir dir;
  TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 2, 2));
  ASSERT_TRUE(bbs.Do("logon 2 Eve"));
  TTmuxSession session(Recorded(bbs.Root));
  ASSERT_NO_FATAL_FAILURE(OpenMenuOnLastNode(session));
  ASSERT_TRUE(session.Type("K"));
  ASSERT_TRUE(session.WaitForText("Kick Eve off node 2?")) << session.Screen();
  ASSERT_TRUE(session.Signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(session, SIGTERM));
  // The question was not answered yes.
  bbs.Listen(300);
  EXPECT_EQ(bbs.Count("recv 2 KickUser"), 0) << bbs.Log();
}

}  // namespace
}  // namespace warden
