// The real program in terminals of other sizes than 80 x 25, and what it gives back at the
// end: the size, the place of the shell's prompt, the window title and the character set.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "pane_cells.h"
#include "support/file_access.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::BbsSetup;
using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;

// Runs the program in a tmux pane of a chosen size and checks what it shows there and what state
// it leaves the pane in. Each test has its own temporary directory and session, so nothing carries
// over from one to the next. The configuration is written before the session starts, and exit
// code, terminal settings and captured bytes are read only after WaitForExit. Every session starts
// with this title, which gives the title checks a known value to compare with.
constexpr char ShellTitle[] = "sysop shell";

// The file must go into the same directory that Options hands to the session. The helper returns
// void because the ASSERT macros return from the function they stand in.
void WriteValidConfig(const TTempDir& dir, int nodeCount) {
  BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = nodeCount;
  ASSERT_TRUE(MakePath(dir / "data"));
  ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
}

TmuxOptions Options(const TTempDir& dir, int cols, int rows) {
  TmuxOptions options;
  options.Dir = dir.Path();
  options.Cols = cols;
  options.Rows = rows;
  options.Title = ShellTitle;
  options.Capture = true;
  return options;
}

TEST(ScreenSizeE2E, ATerminalTooSmallStopsStartUp) {
  TTempDir dir;
  WriteValidConfig(dir, 2);
  TTmuxSession session(Options(dir, 60, 20));
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitCode(), 1);
  EXPECT_EQ(session.Line(1), "ERROR: The terminal is too small (60 x 20)");
  EXPECT_EQ(session.Line(3), "Warden needs at least 80 x 25.");
  // Two empty readings would also be equal, so this makes the comparison below mean something.
  EXPECT_FALSE(session.SttyBefore().empty());
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  EXPECT_EQ(session.Title(), ShellTitle);
}

TEST(ScreenSizeE2E, ShrunkAndGrownBackTheScreenComesBackWhole) {
  TTempDir dir;
  WriteValidConfig(dir, 3);
  TTmuxSession session(Options(dir, 80, 25));
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
  ASSERT_TRUE(session.WaitForText("Waiting")) << session.Screen();
  // Taken only after both texts are up, so that a half-drawn screen is not the reference. The
  // argument keeps the colours, which VisibleCells compares too.
  const std::string before = session.Screen(true);

  ASSERT_TRUE(session.Resize(70, 20)) << session.Error();
  ASSERT_TRUE(session.WaitForText("Make the terminal at least 80 x 25")) << session.Screen();
  EXPECT_EQ(session.Screen().find("ESC/Quit"), std::string::npos) << session.Screen();

  ASSERT_TRUE(session.Resize(80, 25)) << session.Error();
  // The check above found this text gone, so seeing it now proves a redraw and not a leftover.
  ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
  const auto was = test::VisibleCells(before), is = test::VisibleCells(session.Screen(true));
  // Must stop the test on a mismatch: the loop indexes `is` by the length of `was`.
  ASSERT_EQ(is.size(), was.size());
  for (std::size_t y = 0; y < was.size(); ++y) EXPECT_EQ(is[y], was[y]) << "line " << y + 1;
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitCode(), 0);
}

TEST(ScreenSizeE2E, ThePromptFollowsTheLastLineOnEverySize) {
  // The exact minimum, a terminal larger both ways, one that is only taller, and a much larger
  // one.
  struct Size {
    int Cols, Rows;
  } sizes[] = {{80, 25}, {100, 40}, {80, 30}, {132, 50}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.Cols << "x" << size.Rows);
    TTempDir dir;
    WriteValidConfig(dir, 2);
    TTmuxSession session(Options(dir, size.Cols, size.Rows));
    ASSERT_TRUE(session.Start()) << session.Error();
    ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
    ASSERT_TRUE(session.SendKeys({"Escape"}));
    ASSERT_TRUE(session.WaitForExit()) << session.Screen();
    EXPECT_EQ(session.ExitCode(), 0);
    EXPECT_EQ(session.Line(1), "Warden Shutdown");
    // The shell writes its prompt where the cursor was left.
    EXPECT_EQ(session.CursorLine(), 2) << session.Screen();
  }
}

TEST(ScreenSizeE2E, TitleAndCharacterSetAreGivenBackOnEveryEnd) {
  struct Case {
    const char* What;
    // No signal has the number 0, so it can mark the run that ends by key.
    int Signal;  // 0: Escape
  } cases[] = {{"Escape", 0}, {"SIGTERM", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    WriteValidConfig(dir, 2);
    TTmuxSession session(Options(dir, 80, 25));
    ASSERT_TRUE(session.Start()) << session.Error();
    ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
    EXPECT_EQ(session.Title(), "Warden/Main");
    if (c.Signal == 0) {
      ASSERT_TRUE(session.SendKeys({"Escape"}));
    } else {
      ASSERT_TRUE(session.WaitForRawMode()) << session.Error();
      ASSERT_TRUE(session.Signal(c.Signal));
    }
    ASSERT_TRUE(session.WaitForExit()) << session.Screen();
    // A run ended by SIGTERM, signal 15, gives 128 + 15 = 143.
    EXPECT_EQ(session.ExitCode(), c.Signal == 0 ? 0 : 128 + c.Signal);
    EXPECT_EQ(session.Title(), ShellTitle);
    const std::string bytes = session.Captured();
    // The search for the way back starts at the last null mapping; an earlier switch back proves
    // nothing.
    const std::size_t nullMap = bytes.rfind("\x1b(U");
    ASSERT_NE(nullMap, std::string::npos) << "the run was captured";
    EXPECT_NE(bytes.find("\x1b(B", nullMap), std::string::npos)
        << "the terminal's own character set comes back after the last null mapping";
    // In xterm's sequences 22;0t saves the title and 23;0t restores it.
    EXPECT_NE(bytes.find("\x1b[22;0t"), std::string::npos);
    EXPECT_NE(bytes.rfind("\x1b[23;0t"), std::string::npos);
    // The restore must follow the last title the program set. rfind gives npos, the largest value,
    // when nothing is found, so this check needs the one above it.
    EXPECT_GT(bytes.rfind("\x1b[23;0t"), bytes.rfind("\x1b]0;"));
  }
}

}  // namespace
}  // namespace warden
