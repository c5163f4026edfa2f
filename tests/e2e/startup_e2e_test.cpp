// The real program started in tmux: what a sysop sees when start-up fails or succeeds,
// and that the terminal is left exactly as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "support/file_access.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::BbsSetup;
using test::TTempDir;
using test::TTmuxSession;

void WriteConfig(const TTempDir& dir, const BbsSetup& setup) {
  ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
}

// A configuration that passes start-up: the BBS lives in `dir`, its data in dir/data/.
void WriteValidConfig(const TTempDir& dir, int nodeCount) {
  BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = nodeCount;
  WriteConfig(dir, setup);
}

enum class Outcome { StopsAtStartUp, ReachesMainScreen };

// Runs warden to its end (leaving the main screen with Escape once it shows) and checks
// what every run must leave behind.
void RunToEnd(TTmuxSession& session, int wantCode, Outcome outcome = Outcome::StopsAtStartUp) {
  ASSERT_TRUE(session.Start()) << session.Error();
  if (outcome == Outcome::ReachesMainScreen) {
    ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
    ASSERT_TRUE(session.SendKeys({"Escape"}));
  }
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitCode(), wantCode) << session.Screen();
  EXPECT_FALSE(session.SttyBefore().empty());
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore()) << "terminal settings changed";
}

TEST(StartupE2E, NoConfigurationFound) {
  TTempDir dir;
  TTmuxSession session(dir.Path());
  RunToEnd(session, 1);
  EXPECT_EQ(session.Line(1), "ERROR: Unable to read TARPON.DAT");
  EXPECT_EQ(session.Line(2), "");
  EXPECT_EQ(session.Line(3), "TARPON.DAT must exist in the same directory as Warden, or in the");
  EXPECT_EQ(session.Line(4), "path defined by the TARPONBBS environment variable.");
}

TEST(StartupE2E, VersionMismatch) {
  TTempDir dir;
  BbsSetup setup;
  setup.Version = "1.12 A45";
  setup.SystemPath = dir.Slash();
  WriteConfig(dir, setup);
  TTmuxSession session(dir.Path());
  RunToEnd(session, 1);
  EXPECT_EQ(session.Line(1), "ERROR: Warden has detected a version mismatch");
  EXPECT_EQ(session.Line(2), "");
  EXPECT_EQ(session.Line(3),
            "Warden or another BBS utility is an older incompatible version.  Make");
  EXPECT_EQ(session.Line(4), "sure you have upgraded properly!");
  EXPECT_FALSE(DirectoryIsPresent(dir / "temp255"));
}

TEST(StartupE2E, ValidConfigurationPreparesTheSysopQueue) {
  TTempDir dir;
  WriteValidConfig(dir, 4);
  TTmuxSession session(dir.Path());
  RunToEnd(session, 0, Outcome::ReachesMainScreen);
  EXPECT_TRUE(DirectoryIsPresent(dir / "temp255"));
  EXPECT_EQ(session.Line(1), "Warden Shutdown");
}

TEST(StartupE2E, BbsDirectoryFromTheEnvironmentWithoutTrailingSlash) {
  TTempDir bbs, cwd;
  BbsSetup setup;
  setup.SystemPath = bbs / "system/";
  ASSERT_TRUE(MakePath(setup.SystemPath));
  WriteConfig(bbs, setup);
  TTmuxSession session(cwd.Path(), {{"tarponbbs", bbs.Path()}});
  RunToEnd(session, 0, Outcome::ReachesMainScreen);
  EXPECT_TRUE(DirectoryIsPresent(bbs / "system/temp255"));
  EXPECT_FALSE(DirectoryIsPresent(cwd / "temp255"));
}

TEST(StartupE2E, UpperCaseVariableAsTheErrorLineNamesIt) {
  TTempDir upper, lower, cwd;
  WriteValidConfig(upper, 3);
  WriteValidConfig(lower, 6);
  {
    TTmuxSession session(cwd.Path(), {{"TARPONBBS", upper.Path()}});
    RunToEnd(session, 0, Outcome::ReachesMainScreen);
    EXPECT_TRUE(DirectoryIsPresent(upper / "temp255"));
  }
  {
    // Both set: the lower-case one wins.
    TTmuxSession session(cwd.Path(), {{"TARPONBBS", upper.Path()}, {"tarponbbs", lower.Path()}});
    RunToEnd(session, 0, Outcome::ReachesMainScreen);
    EXPECT_TRUE(DirectoryIsPresent(lower / "temp255"));
  }
}

TEST(StartupE2E, AMissingSystemDirectoryStopsWithoutCreatingAnything) {
  TTempDir dir;
  BbsSetup setup;
  setup.SystemPath = dir / "moved/";
  setup.DataPath = dir / "moved/data/";
  setup.NodeCount = 2;
  WriteConfig(dir, setup);
  TTmuxSession session(dir.Path());
  RunToEnd(session, 1);
  EXPECT_EQ(session.Line(1), "ERROR: The BBS system directory does not exist:");
  EXPECT_EQ(session.Line(3), dir / "moved/");
  EXPECT_EQ(session.Line(4), "Check SystemPath in TARPON.DAT.");
  EXPECT_FALSE(FileIsPresent(dir / "moved"));
}

TEST(StartupE2E, RunsAsTheOwnerOfTheWardenFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the run to another user";
  constexpr uid_t Owner = 65534;
  constexpr gid_t Group = 65534;
  TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  BbsSetup setup;
  setup.SystemPath = dir.Slash();
  WriteConfig(dir, setup);
  ASSERT_EQ(chmod((dir / "tarpon.dat").c_str(), 0666), 0);
  ASSERT_TRUE(test::WriteFileBytes(dir / "warden", std::vector<uint8_t>{}));
  ASSERT_EQ(chown((dir / "warden").c_str(), Owner, Group), 0);
  TTmuxSession session(dir.Path());
  RunToEnd(session, 0, Outcome::ReachesMainScreen);
  struct stat info {};
  ASSERT_EQ(stat((dir / "temp255").c_str(), &info), 0) << session.Screen();
  EXPECT_EQ(info.st_uid, Owner);
  EXPECT_EQ(info.st_gid, Group);
}

TEST(StartupE2E, TerminationSignalsRestoreTheTerminal) {
  // On the main screen the console holds the terminal in raw mode: each signal has to end
  // the program through its exit handler from inside the wait for a key.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TTempDir dir;
    WriteValidConfig(dir, 2);
    TTmuxSession session(dir.Path());
    ASSERT_TRUE(session.Start()) << session.Error();
    ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
    ASSERT_TRUE(session.WaitForRawMode()) << session.Error() << session.Screen();
    ASSERT_TRUE(session.Signal(sig));
    ASSERT_TRUE(session.WaitForExit()) << session.Screen();
    EXPECT_EQ(session.ExitCode(), 128 + sig);
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore()) << "terminal settings changed";
  }
}

TEST(StartupE2E, ConfigurationThatIsNoFileCountsAsNotFound) {
  // A FIFO in the configuration's place would hold start-up in a read for ever.
  TTempDir dir;
  ASSERT_EQ(mkfifo((dir / "tarpon.dat").c_str(), 0666), 0);
  TTmuxSession session(dir.Path());
  RunToEnd(session, 1);
  EXPECT_EQ(session.Line(1), "ERROR: Unable to read TARPON.DAT");
}

}  // namespace
}  // namespace warden
