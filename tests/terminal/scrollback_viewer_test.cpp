// The scrollback viewer on the console mirror: where it opens, its status line and
// position bar, the paging keys, and the screen put back cell for cell on Escape.
#include "terminal/scrollback_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "support/text_utils.h"

namespace warden {
namespace {

class ScrollbackViewerTest : public ::testing::Test {
 protected:
  // History lines "History NNN" 0..count-1, then a session screen that is not blank.
  void Fill(int count) {
    for (int i = 0; i < count; ++i) {
      Tc->WriteXY(1, 1, 7, PadRight("History " + PadLeft(IntToText(i), 3, '0'), 80));
      Tc->AddLine(1);
    }
    Tc->ClearScreen();
    for (int y = 1; y <= 24; ++y) Tc->WriteXY(1, y, 0x1E, "Screen line " + IntToText(y));
    Tc->WriteXY(1, 25, 0x3F, PadRight(" status bar", 80));
    Tc->SetWindow(1, 1, 80, 24, false);
    Tc->CursorXY(7, 9);
  }

  std::string Shown(int y) { return Tc.Trimmed(y); }

  TestConsole Tc;
};

TEST_F(ScrollbackViewerTest, EmptyHistorySaysSoAndLeavesTheScreen) {
  Tc->WriteXY(1, 3, 7, "keep");
  KeyFeed keys(" ");
  TInput keyboard;
  ShowScrollback(Tc.Con, keyboard);
  EXPECT_NE(Tc.Output().find("No scrollback data"), std::string::npos);
  EXPECT_EQ(Shown(3), "keep");
}

TEST_F(ScrollbackViewerTest, OpensAtTheEndWithStatusAndBar) {
  Fill(100);
  Tc->ScrollEnabled = false;
  TInput keyboard{-1, -1};
  TScrollbackViewer viewer(Tc.Con, keyboard);
  // What Show does before its loop.
  viewer.Page = 21;
  viewer.Bottom = 99;
  viewer.Top = 78;
  viewer.DrawScrollbackStatus();
  viewer.DrawScrollbackLines();
  viewer.DrawPosition();
  EXPECT_EQ(Shown(1), "History 078");
  EXPECT_EQ(Shown(22), "History 099");
  EXPECT_EQ(Tc.Line(23), std::string(80, static_cast<char>(220)));
  EXPECT_EQ(Tc.Line(25), std::string(80, static_cast<char>(223)));
  const std::string status = Tc.Line(24);
  EXPECT_EQ(status.substr(0, 11), " Scrollback");
  EXPECT_EQ(status.substr(68, 11), "(  99/99  )");
  EXPECT_EQ(Tc.AttrAt(70, 24), 0x71);
  // All ten bar cells at the end of the history.
  const std::string bar = "\xb0\xb1\xb2\xdb\xb0\xb1\xb2\xdb\xb1\xb2";
  EXPECT_EQ(status.substr(57, 10), bar);
  EXPECT_EQ(Tc.AttrAt(58, 24), 0x01);
  EXPECT_EQ(Tc.AttrAt(67, 24), 0x1B);

  // Home: lines 0..21 of 100, two cells.
  viewer.HandleKey(0, Key::Home);
  viewer.DrawPosition();
  EXPECT_EQ(Shown(1), "History 000");
  EXPECT_EQ(Tc.Line(24).substr(69, 4), "  21");
  EXPECT_EQ(Tc.Line(24).substr(57, 10), "\xb0\xb1" + std::string(8, '\xb0'));
  EXPECT_EQ(Tc.AttrAt(59, 24), 0x01);
  EXPECT_EQ(Tc.AttrAt(60, 24), 0x08);
}

TEST_F(ScrollbackViewerTest, ThePositionInTheFirstTenthStillDrawsOneCell) {
  Fill(500);
  Tc->ScrollEnabled = false;
  TInput keyboard{-1, -1};
  TScrollbackViewer viewer(Tc.Con, keyboard);
  viewer.Bottom = 21;
  viewer.DrawScrollbackStatus();
  viewer.DrawPosition();
  EXPECT_EQ(viewer.BarCells, 1);
  EXPECT_EQ(Tc.Line(24).substr(57, 10), std::string(10, '\xb0'));
  EXPECT_EQ(Tc.AttrAt(58, 24), 0x01);
  EXPECT_EQ(Tc.AttrAt(59, 24), 0x08);
  EXPECT_EQ(Tc.Line(24).substr(68, 11), "(  21/499 )");
}

TEST_F(ScrollbackViewerTest, PagingKeysMoveByTheirAmounts) {
  Fill(100);
  Tc->ScrollEnabled = false;
  TInput keyboard{-1, -1};
  TScrollbackViewer v(Tc.Con, keyboard);
  v.Bottom = 99;
  v.Top = 78;
  struct Step {
    uint8_t Key, Scan;
    int Top, Bottom;
  };
  const Step steps[] = {
      {0, Key::PgUp, 57, 78}, {0, Key::Up, 56, 77}, {0, Key::PgDn, 78, 99}, {0, Key::Down, 78, 99},
      {0, Key::Home, 0, 21},  {0, Key::Up, 0, 21},  {0, Key::PgUp, 0, 21},  {0, Key::PgDn, 22, 43},
      {0, Key::End, 78, 99},  {' ', 0, 75, 99},     {' ', 0, 75, 96},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(v.HandleKey(s.Key, s.Scan));
    EXPECT_EQ(v.Top, s.Top) << int(s.Scan);
    EXPECT_EQ(v.Bottom, s.Bottom) << int(s.Scan);
  }
  EXPECT_FALSE(v.HandleKey(27, 0));
}

TEST_F(ScrollbackViewerTest, HidingTheStatusAtTheEndShows25Lines) {
  Fill(100);
  Tc->ScrollEnabled = false;
  KeyFeed keys(" \x1b");
  TInput keyboard;
  ScreenImage before;
  Tc->GetScreenImage(1, 1, 80, 25, before);
  TScrollbackViewer v(Tc.Con, keyboard);
  v.Show();
  EXPECT_EQ(v.Page, 24);
  EXPECT_EQ(v.Top, 75);
  EXPECT_EQ(v.Bottom, 99);
  ScreenImage after;
  Tc->GetScreenImage(1, 1, 80, 25, after);
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x)
      EXPECT_EQ(after.Cells[y - 1][x - 1], before.Cells[y - 1][x - 1]) << x << "," << y;
  EXPECT_EQ(Tc->WindowBottom, 24);
  EXPECT_EQ(Tc->CursorX, 7);
  EXPECT_EQ(Tc->CursorY, 9);
}

TEST_F(ScrollbackViewerTest, AShortHistoryLeavesTheLinesBelowIt) {
  Fill(10);
  Tc->ScrollEnabled = false;
  KeyFeed keys(Ext(Key::PgUp) + Ext(Key::Home) + "\x1b");
  TInput typed;
  TScrollbackViewer viewer(Tc.Con, typed);
  viewer.Show();
  EXPECT_EQ(viewer.Top, 0);
  EXPECT_EQ(viewer.Bottom, 9);
}

TEST_F(ScrollbackViewerTest, TheStatusShownAgainOverAShortHistoryKeepsItsLines) {
  // Hiding the status area and showing it again over a history that fits on one page
  // keeps showing every line, and the position stays within the history.
  struct Case {
    int Count;
    int Bottom;  // after Space, Space
  };
  const Case cases[] = {{1, 0}, {2, 1}, {10, 9}, {22, 21}, {23, 21}, {25, 21}, {100, 96}};
  for (const Case& c : cases) {
    TestConsole tc;
    for (int i = 0; i < c.Count; ++i) {
      tc->WriteXY(1, 1, 7, "History " + IntToText(i));
      tc->AddLine(1);
    }
    TInput keyboard{-1, -1};
    TScrollbackViewer v(tc.Con, keyboard);
    v.Page = 21;
    v.Bottom = static_cast<int16_t>(c.Count - 1);
    v.Top = static_cast<int16_t>(std::max(c.Count - 22, 0));
    v.DrawScrollbackStatus();
    v.HandleKey(' ', 0);
    v.HandleKey(' ', 0);
    v.DrawPosition();
    EXPECT_EQ(v.Bottom, c.Bottom) << c.Count;
    EXPECT_EQ(v.Bottom - v.Top, std::min(c.Count - 1, 21)) << c.Count;
    EXPECT_EQ(tc.Line(24).substr(69, 4), PadLeft(IntToText(c.Bottom), 4)) << c.Count;
    EXPECT_GE(v.BarCells, 1) << c.Count;
    EXPECT_LE(v.BarCells, 10) << c.Count;
    // Down cannot take the view past the newest line.
    for (int i = 0; i < 30; ++i) v.HandleKey(0, Key::Down);
    EXPECT_EQ(v.Bottom, c.Count - 1) << c.Count;
    EXPECT_LE(v.Top, v.Bottom) << c.Count;
  }
}

TEST_F(ScrollbackViewerTest, CapturedScreenJoinsTheHistoryOnOpening) {
  Fill(5);
  Tc->ScrollEnabled = true;
  KeyFeed keys("\x1b");
  TInput keyboard;
  Tc.ClearOutput();
  ShowScrollback(Tc.Con, keyboard);
  // While the viewer was open, the 24 lines of the session's window were the newest
  // history lines (indexes 5 to 28)...
  const std::string shown = Tc.Output();
  const size_t status = shown.find(" Scrollback");
  ASSERT_NE(status, std::string::npos);
  EXPECT_NE(shown.find("  28", status), std::string::npos) << "the position is the newest";
  // ...and they are on the screen again, not left behind as copies in the history.
  EXPECT_EQ(Tc->ScrollCount, 5);
  EXPECT_EQ(Shown(1), "Screen line 1");
}

TEST_F(ScrollbackViewerTest, OpeningTheViewerTwiceLeavesEachLineOnceInTheHistory) {
  Fill(5);
  Tc->ScrollEnabled = true;
  for (int i = 0; i < 2; ++i) {
    KeyFeed keys("\x1b");
    TInput keyboard;
    ShowScrollback(Tc.Con, keyboard);
  }
  // The screen scrolls away as the session goes on: each of its lines is kept once.
  for (int i = 0; i < 24; ++i) Tc->ScrollWindow();
  ASSERT_EQ(Tc->ScrollCount, 5 + 24);
  for (int n = 1; n <= Tc->ScrollCount; ++n) {
    std::string line;
    for (int x = 0; x < 13; ++x) line.push_back(static_cast<char>(Tc->ScrollLine(n)[x].Ch));
    const std::string want = n <= 5 ? "History " + PadLeft(IntToText(n - 1), 3, '0') + "  "
                                    : PadRight("Screen line " + IntToText(n - 5), 13);
    EXPECT_EQ(line, want) << n;
  }
}

}  // namespace
}  // namespace warden
