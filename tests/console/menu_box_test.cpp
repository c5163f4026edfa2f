/*
 * Opens TMenuBox on a fresh test console and reads the cells back to check the frame, edge
 * colours, title, shadow and the restoring of the screen. Tests about what lies outside or under a
 * box first fill the screen with a pattern and compare with a snapshot taken before Open.
 * Coordinates count from 1 on a screen of 80 by 25, while strings and the snapshot count from 0.
 */
#include "console/menu_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/test_console.h"

namespace warden {
namespace {

// Every line of the screen gets its own letters and colour, so that any cell a box
// touches or puts back can be told apart.
void FillScreen(TestConsole& tc) {
  // Cell (1,1) gets 'C' in colour 17 and cell (1,2) gets 'D' in colour 18, so a cell put back one
  // column or one line off shows up.
  for (int y = 1; y <= 25; ++y) {
    std::string line;
    for (int x = 1; x <= 80; ++x) line.push_back(static_cast<char>('A' + (x + y) % 26));
    tc->WriteXY(1, y, static_cast<uint8_t>(16 + y), line);
  }
}

// Line by line, so cell (x, y) is at index (y - 1) * 80 + x - 1; the shadow test depends on this
// order.
std::vector<TCell> Snapshot(const TestConsole& tc) {
  std::vector<TCell> cells;
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) cells.push_back(tc.Con.Cell(x, y));
  return cells;
}

struct FrameCase {
  uint8_t Style;
  const char* Bytes;  // top-left, top, top-right, left, right, bottom-left, bottom, bottom-right
};

TEST(MenuBox, FrameStylesDrawTheirEightCharacters) {
  const FrameCase cases[] = {
      {1, "\xDA\xC4\xBF\xB3\xB3\xC0\xC4\xD9"},
      {2, "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC"},
      {3, "\xD6\xC4\xB7\xBA\xBA\xD3\xC4\xBD"},
      {4, "\xD5\xCD\xB8\xB3\xB3\xD4\xCD\xBE"},
      {5, "\xDB\xDF\xDB\xDB\xDB\xDB\xDC\xDB"},
      {6, "\xDB\xDF\xDC\xDB\xDB\xDF\xDC\xDB"},
      {7, "        "},
      {8, ".-.||`-'"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Style));
    TestConsole tc;
    TMenuBox box(tc.Con);
    box.FrameStyle = c.Style;
    box.DropShadow = false;
    box.Open(10, 5, 14, 8);
    const std::string b(c.Bytes);
    EXPECT_EQ(tc.Line(5).substr(9, 5), b.substr(0, 1) + std::string(3, b[1]) + b.substr(2, 1));
    for (int y = 6; y <= 7; ++y)
      EXPECT_EQ(tc.Line(y).substr(9, 5), b.substr(3, 1) + "   " + b.substr(4, 1));
    EXPECT_EQ(tc.Line(8).substr(9, 5), b.substr(5, 1) + std::string(3, b[6]) + b.substr(7, 1));
    // With the shadow off, the lines above and below the box and the column right of it must stay
    // blank.
    EXPECT_EQ(tc.Line(4).substr(9, 5), "     ");
    EXPECT_EQ(tc.Line(9).substr(9, 5), "     ");
    EXPECT_EQ(tc.Line(5).substr(14, 1), " ");
  }
}

TEST(MenuBox, EdgesTakeTheirAttributes) {
  struct Case {
    bool Bevel;
    uint8_t Top, Left, Inside, UpperRight, Right, LowerLeft, Bottom;
  };
  // With the bevel on, the upper right corner belongs to the darker edge but the lower left corner
  // does not: the right and bottom edges take 120, and the corner at (10, 9) keeps 127.
  const Case cases[] = {
      {true, 127, 127, 127, 120, 120, 127, 120},
      {false, 127, 127, 127, 127, 127, 127, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bevel);
    TestConsole tc;
    TMenuBox box(tc.Con);
    box.Bevel = c.Bevel;
    box.DropShadow = false;
    box.Open(10, 5, 20, 9);
    EXPECT_EQ(tc.AttrAt(10, 5), c.Top);
    EXPECT_EQ(tc.AttrAt(15, 5), c.Top);
    EXPECT_EQ(tc.AttrAt(20, 5), c.UpperRight);
    EXPECT_EQ(tc.AttrAt(10, 7), c.Left);
    EXPECT_EQ(tc.AttrAt(15, 7), c.Inside);
    EXPECT_EQ(tc.AttrAt(20, 7), c.Right);
    EXPECT_EQ(tc.AttrAt(10, 9), c.LowerLeft);
    EXPECT_EQ(tc.AttrAt(15, 9), c.Bottom);
    EXPECT_EQ(tc.AttrAt(20, 9), c.Bottom);
  }
}

TEST(MenuBox, TitleColumnFollowsAlignment) {
  struct Case {
    uint8_t Align;
    std::string Title;
    int Column;
  };
  // The box covers columns 10 to 30, 21 cells. Centred, "Hi" leaves 19 cells, 9 of them on the
  // left, so it starts at 19; "Four" leaves 17, 8 on the left, and starts at 18. Aligned titles
  // stay clear of the corners: 11 is next to the left one, and 28 ends the text at 29. A title of
  // 21 characters covers the whole edge.
  const Case cases[] = {
      {0, "Hi", 19}, {1, "Hi", 11}, {2, "Hi", 28}, {0, "Four", 18}, {0, std::string(21, 'T'), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title + " align " + std::to_string(c.Align));
    TestConsole tc;
    TMenuBox box(tc.Con);
    box.Title = c.Title;
    box.TitleAlign = c.Align;
    box.TitleAttr = 113;
    box.Open(10, 3, 30, 6);
    const std::string line = tc.Line(3);
    EXPECT_EQ(line.substr(static_cast<size_t>(c.Column - 1), c.Title.size()), c.Title);
    EXPECT_EQ(tc.AttrAt(c.Column, 3), 113);
    // The title colour must not spill to either side. For the title as wide as the box these two
    // cells are columns 9 and 31, outside it.
    EXPECT_NE(tc.AttrAt(c.Column - 1, 3), 113);
    EXPECT_NE(tc.AttrAt(c.Column + static_cast<int>(c.Title.size()), 3), 113);
  }
}

TEST(MenuBox, ShadowDarkensTheCellsRightAndBelowKeepingTheirCharacters) {
  TestConsole tc;
  FillScreen(tc);
  const std::vector<TCell> before = Snapshot(tc);
  TMenuBox box(tc.Con);
  box.DropShadowAttr = 8;
  box.Open(10, 5, 20, 9);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      SCOPED_TRACE("x " + std::to_string(x) + " y " + std::to_string(y));
      const bool inBox = x >= 10 && x <= 20 && y >= 5 && y <= 9;
      const bool shadow =
          (y >= 6 && y <= 10 && (x == 21 || x == 22)) || (y == 10 && x >= 12 && x <= 22);
      const TCell& was = before[static_cast<size_t>((y - 1) * 80 + x - 1)];
      if (shadow) {
        EXPECT_EQ(tc->Cell(x, y).Ch, was.Ch);
        EXPECT_EQ(tc->Cell(x, y).Attr, 8);
      } else if (!inBox) {
        EXPECT_EQ(tc->Cell(x, y), was);
      }
    }
  }
}

TEST(MenuBox, CloseRestoresTheScreenFromBeforeTheFirstOpen) {
  struct Case {
    int X1, Y1, X2, Y2;
    bool Shadow;
  };
  const Case cases[] = {
      {10, 5, 30, 12, true},
      {10, 5, 30, 12, false},
      {60, 21, 80, 25, true},  // shadow would fall off the right and bottom edges
      {1, 1, 80, 25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.X1) + "," + std::to_string(c.Y1) + " shadow " +
                 std::to_string(c.Shadow));
    TestConsole tc;
    FillScreen(tc);
    const std::vector<TCell> before = Snapshot(tc);
    tc->CursorXY(7, 3);
    TMenuBox box(tc.Con);
    box.DropShadow = c.Shadow;
    box.Title = " Box ";
    box.Open(c.X1, c.Y1, c.X2, c.Y2);
    // Shows that the box did draw something; otherwise the comparison after Close would prove
    // nothing.
    EXPECT_NE(Snapshot(tc), before);
    box.Title = " Again ";
    // Opening again must not save the screen a second time, since the first box is on it by now
    // and Close would bring that box back.
    box.Open(c.X1, c.Y1, c.X2, c.Y2);
    EXPECT_TRUE(box.Saved);
    box.Close();
    EXPECT_EQ(Snapshot(tc), before);
    EXPECT_EQ(tc->CursorX, 7);
    EXPECT_EQ(tc->CursorY, 3);
  }
}

TEST(MenuBox, ShadowBelowTheLastLineIsNotDrawnOnIt) {
  TestConsole tc;
  FillScreen(tc);
  TMenuBox box(tc.Con);
  box.Open(10, 20, 30, 25);
  // The bottom frame keeps its own colour; only the shadow column right of it darkens.
  for (int x = 11; x <= 30; ++x) EXPECT_EQ(tc.AttrAt(x, 25), box.ShadeAttr) << x;
  EXPECT_EQ(tc.AttrAt(31, 25), 0);
  EXPECT_EQ(tc.AttrAt(31, 20), 16 + 20);
}

TEST(MenuBox, CloseWithoutOpenLeavesTheScreen) {
  TestConsole tc;
  FillScreen(tc);
  const std::vector<TCell> before = Snapshot(tc);
  {
    // The inner scope destroys the box before the comparison, so the destructor is checked along
    // with Close.
    TMenuBox box(tc.Con);
    box.Close();
  }
  EXPECT_EQ(Snapshot(tc), before);
}

}  // namespace
}  // namespace warden
