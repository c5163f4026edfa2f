// The callers log of the real program in tmux against the node simulator: a session seen
// on the node list becomes one line of warden.log when it ends, "L" lists the log newest
// first from its last MiB only, and a log that is a link is neither written nor read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim_run.h"
#include "terminal_e2e.h"

namespace warden {
namespace {

using test::ReadText;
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
  ASSERT_TRUE(WaitFor([&] { return s.Screen().find("Ann") == std::string::npos; }, PollWaitMs))
      << s.Screen();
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
  const std::string text = ReadText(log);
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
  EXPECT_NE(ReadText(log).rfind("\t2\tBea\t"), std::string::npos);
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
  EXPECT_EQ(ReadText(victim), "precious\n");
  ASSERT_TRUE(s.Type("l"));
  ASSERT_TRUE(s.WaitForText("Unable to read the callers log")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  // The list says so when there is nothing to show.
  ASSERT_EQ(unlink((bbs.Root + "warden.log").c_str()), 0);
  ASSERT_TRUE(s.Type("L"));
  ASSERT_TRUE(s.WaitForText("No callers logged yet")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return s.Screen().find("No callers") == std::string::npos; }));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 0);
}

}  // namespace
}  // namespace warden
