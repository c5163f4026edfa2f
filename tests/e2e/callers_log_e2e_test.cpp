// The callers log of the real program in tmux against the node simulator: a session seen
// on the node list becomes one line of warden.log when it ends, "L" lists the log newest
// first from its last MiB only, and a log that is a link is neither written nor read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_text.h"
#include "sim_run.h"
#include "support/file_access.h"
#include "terminal_e2e.h"
#include "test_accounts.h"

namespace warden {
namespace {
using test::TTmuxSession;
using test::WaitFor;

constexpr int PollWaitMs = 12000;

std::string LogLine(int node, const std::string& user, const std::string& first,
                    const std::string& actions) {
  return first + "\t" + first + "\t" + std::to_string(node) + "\t" + user + "\t" + actions + "\n";
}

// Ann logs on to node 1, reads mail and logs off, with Warden watching the node list.
void AnnCalls(test::TSimRun& bbs, TTmuxSession& s) {
  ASSERT_TRUE(bbs.Do("logon 1 Ann"));
  ASSERT_TRUE(s.WaitForText("Ann", PollWaitMs)) << s.Screen();
  ASSERT_TRUE(bbs.Do("action 1 \"Reading mail\""));
  ASSERT_TRUE(s.WaitForText("Reading mail", PollWaitMs)) << s.Screen();
  ASSERT_TRUE(bbs.Do("logoff 1"));
  ASSERT_TRUE(s.WaitForTextGone("Ann", PollWaitMs)) << s.Screen();
}

TEST(CallersLogE2E, EachSessionIsLoggedAndListedNewestFirstFromTheLogsTail) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  test::TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 2, 2));
  const std::string log = bbs.Root + "warden.log";
  {
    // A log grown past what is read: a session at its start, two MiB of damage, then one
    // good session and a cut line.
    std::ofstream out(log, std::ios::binary);
    out << LogLine(2, "Ancient Caller", "2020-01-01 10:00:00", "Main menu");
    const std::string junk = std::string(1000, '\x01') + "\t\t\\x\n";
    for (int i = 0; i < 2100; ++i) out << junk;
    out << LogLine(2, "Old Timer", "2026-12-31 23:00:00", "Main menu\tDoors");
    out << "2026-12-31 23:30:00\t2026-12";
  }
  // Warden started elsewhere, finding the BBS through tarponbbs: the log is the BBS's.
  TTmuxSession s(dir.Path(), {{"tarponbbs", bbs.Root}});
  ASSERT_TRUE(s.Start()) << s.Error();
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(AnnCalls(bbs, s));
  const std::string text = test::FileText(log);
  const std::size_t at = text.rfind("\t1\tAnn\tMain menu\tReading mail\n");
  ASSERT_NE(at, std::string::npos) << text.substr(text.size() - 300);
  // One line, appended whole after what was there.
  EXPECT_EQ(text.find('\n', at), text.size() - 1);
  EXPECT_FALSE(test::FileIsThere(dir / "warden.log"));

  ASSERT_TRUE(s.Type("L"));
  ASSERT_TRUE(s.WaitForText("Callers log: the last 2 sessions, newest first")) << s.Screen();
  EXPECT_NE(s.Line(3).find("Ann"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(3).find("Main menu, Reading mail"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(4).find("Old Timer"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(4).find("2026-12-31 23:00"), std::string::npos) << s.Screen();
  EXPECT_EQ(s.Screen().find("Ancient"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Node 2: Old Timer")) << s.Screen();
  EXPECT_TRUE(s.WaitForText("Doors")) << s.Screen();
  ASSERT_TRUE(s.Type("x"));
  ASSERT_TRUE(s.WaitForText("newest first")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();

  // A session still on when Warden ends is written as last seen.
  ASSERT_TRUE(bbs.Do("logon 2 Bea"));
  ASSERT_TRUE(s.WaitForText("Bea", PollWaitMs)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 0);
  EXPECT_NE(test::FileText(log).rfind("\t2\tBea\t"), std::string::npos);
}

TEST(CallersLogE2E, ALogThatIsALinkIsNeitherWrittenNorRead) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  test::TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 1, 2));
  const std::string victim = dir / "victim.txt";
  std::ofstream(victim) << "precious\n";
  ASSERT_EQ(symlink(victim.c_str(), (bbs.Root + "warden.log").c_str()), 0);
  TTmuxSession s(bbs.Root);
  ASSERT_TRUE(s.Start()) << s.Error();
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(AnnCalls(bbs, s));
  EXPECT_EQ(test::FileText(victim), "precious\n");
  ASSERT_TRUE(s.Type("l"));
  ASSERT_TRUE(s.WaitForText("Unable to read the callers log")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  // The list says so when there is nothing to show.
  ASSERT_EQ(unlink((bbs.Root + "warden.log").c_str()), 0);
  ASSERT_TRUE(s.Type("L"));
  ASSERT_TRUE(s.WaitForText("No callers logged yet")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("No callers"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 0);
}

// Warden run by the BBS's account in a BBS directory it may not write in (only its node
// directories are its own): no callers log can be made, which costs nothing but the log,
// and a capture into a directory it may not write says so; the snoop and Warden go on.
TEST(CallersLogE2E, AnAccountThatMayNotWriteLosesOnlyTheLogAndTheCapture) {
  test::TAccount owner;
  if (!test::EnsureAccount(test::BbsAccount, owner))
    GTEST_SKIP() << "needs root to make and use the unprivileged account";
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  test::TSimRun bbs;
  // Node 92 is this test's own: the snoop FIFO is the machine's.
  bbs.Root = dir / "bbs/";
  ASSERT_EQ(simtest::RunSim({"create", bbs.Root, "--nodes", "92", "--history-days", "2", "--utf8"}),
            0);
  ASSERT_TRUE(bbs.Sim.Start({"run", bbs.Root}) && bbs.Sim.WaitFor("ready 92 nodes"));
  ASSERT_TRUE(MakePath(bbs.Root + "temp255/"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(bbs.Root))
    ASSERT_EQ(lchown(e.path().c_str(), owner.Uid, owner.Gid), 0) << e.path();
  // tarpon.dat stays root's, so the simulator's snoop pipes (root's) are the BBS's.
  ASSERT_EQ(chown((bbs.Root + "tarpon.dat").c_str(), 0, 0), 0);
  const std::string closed = bbs.Root + "closed/";
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  std::ofstream(bbs.Root + "warden.ini") << "[General]\ntransfer_dir=" + closed + "\n";
  test::TmuxOptions options;
  options.Dir = bbs.Root;
  TTmuxSession s(test::AsAccount(owner, options));
  ASSERT_TRUE(s.Start()) << s.Error();
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();

  ASSERT_TRUE(bbs.Do("logon 92 Ann"));
  ASSERT_TRUE(s.SendKeys({"End"}));
  ASSERT_TRUE(s.WaitForText("Ann", PollWaitMs)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("S Snoop")) << s.Screen();
  ASSERT_TRUE(s.Type("S"));
  ASSERT_TRUE(s.WaitForText(" User Ann", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-p"}));
  ASSERT_TRUE(s.WaitForText("Unable to create a capture file in")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("Unable to create"));
  EXPECT_EQ(s.Line(25).find("CAPTURE ON"), std::string::npos) << s.Screen();
  ASSERT_TRUE(bbs.Do("snoop-write 92 \"still watching\""));
  ASSERT_TRUE(s.WaitForText("still watching", 8000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();

  ASSERT_TRUE(bbs.Do("logoff 92"));
  ASSERT_TRUE(s.WaitForTextGone("Ann", PollWaitMs)) << s.Screen();
  EXPECT_FALSE(test::FileIsThere(bbs.Root + "warden.log"));
  EXPECT_TRUE(std::filesystem::is_empty(closed));
  ASSERT_TRUE(s.Type("L"));
  ASSERT_TRUE(s.WaitForText("No callers logged yet")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("No callers"));
  // A log the account may not read is said so.
  std::ofstream(bbs.Root + "warden.log") << LogLine(1, "Hidden", "2027-01-01 10:00:00", "Main");
  ASSERT_EQ(chmod((bbs.Root + "warden.log").c_str(), 0600), 0);
  ASSERT_TRUE(s.Type("L"));
  ASSERT_TRUE(s.WaitForText("Unable to read the callers log")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 0);
}

}  // namespace
}  // namespace warden
