#include "console/console_scrollback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/test_console.h"

namespace warden {
namespace {

// The text of a stored history line (1 = oldest), trailing blanks removed.
std::string Stored(const TConsoleScrollback& con, int n) {
  std::string text;
  const TCell* line = con.ScrollLine(n);
  for (int x = 0; x < ScreenCols; ++x) text += line[x].Ch == 0 ? ' ' : char(line[x].Ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(ConsoleScrollback, StartsEmptyWithCaptureOff) {
  TestConsole tc;
  EXPECT_EQ(tc->ScrollCount, 0);
  EXPECT_FALSE(tc->ScrollEnabled);
  for (int n = 1; n <= ScrollLines; ++n)
    for (int x = 0; x < ScreenCols; ++x) ASSERT_EQ(tc->ScrollLine(n)[x], (TCell{7, ' '}));
}

TEST(ConsoleScrollback, ClearHistoryEmptiesEveryLine) {
  TestConsole tc;
  tc->WriteXY(1, 1, 0x1E, "kept");
  tc->AddLine(1);
  tc->AddLine(1);
  ASSERT_EQ(tc->ScrollCount, 2);
  tc->ClearHistory();
  EXPECT_EQ(tc->ScrollCount, 0);
  EXPECT_EQ(tc->ScrollLine(1)[0], (TCell{7, ' '}));
  EXPECT_EQ(tc->ScrollLine(2)[3], (TCell{7, ' '}));
}

TEST(ConsoleScrollback, AddLineCopiesCellsAndDropsTheOldestWhenFull) {
  TestConsole tc;
  for (int i = 1; i <= ScrollLines + 1; ++i) {
    tc->WriteXY(1, 3, uint8_t(i & 0x7F), "line " + std::to_string(i) + "   ");
    tc->AddLine(3);
  }
  EXPECT_EQ(tc->ScrollCount, ScrollLines);
  EXPECT_EQ(Stored(tc.Con, 1), "line 2");
  EXPECT_EQ(Stored(tc.Con, 999), "line 1000");
  EXPECT_EQ(Stored(tc.Con, 1000), "line 1001");
  EXPECT_EQ(tc->ScrollLine(1000)[0], (TCell{uint8_t(1001 & 0x7F), 'l'}));
  EXPECT_EQ(tc->ScrollLine(1)[0], (TCell{2, 'l'}));
}

// Long after the history filled up, it still holds exactly the last 1000 lines in order.
TEST(ConsoleScrollback, HistoryStaysInOrderOverManyThousandLines) {
  TestConsole tc;
  const int total = 3 * ScrollLines + 517;
  for (int i = 1; i <= total; ++i) {
    tc->WriteXY(1, 3, 7, "line " + std::to_string(i) + "   ");
    tc->AddLine(3);
  }
  ASSERT_EQ(tc->ScrollCount, ScrollLines);
  for (int n : {1, 2, 500, 999, 1000})
    EXPECT_EQ(Stored(tc.Con, n), "line " + std::to_string(total - ScrollLines + n)) << n;
}

// The history's size is chosen at start: within its range it keeps exactly that many of
// the newest lines, in order, however often the ring has gone round.
TEST(ConsoleScrollback, TheChosenSizeKeepsThatManyNewestLines) {
  struct Case {
    int Asked, Kept;
  } const cases[] = {{1000, 1000}, {2500, 2500}, {10, 1000}, {-1, 1000}, {200000, 100000}};
  for (const Case& c : cases) {
    TestConsole tc;
    tc->SetHistorySize(c.Asked);
    EXPECT_EQ(tc->HistorySize(), c.Kept) << c.Asked;
    const int total = 2 * c.Kept + 333;
    for (int i = 1; i <= total; ++i) {
      tc->WriteXY(1, 1, 7, "line " + std::to_string(i) + "   ");
      tc->AddLine(1);
    }
    ASSERT_EQ(tc->ScrollCount, c.Kept) << c.Asked;
    for (int n : {1, 2, c.Kept / 2, c.Kept - 1, c.Kept})
      EXPECT_EQ(Stored(tc.Con, n), "line " + std::to_string(total - c.Kept + n)) << c.Asked;
    // A new size starts an empty history.
    tc->SetHistorySize(1000);
    EXPECT_EQ(tc->ScrollCount, 0);
  }
}

TEST(ConsoleScrollback, IsBlankLine) {
  struct Case {
    const char* name;
    TCell cell;  // put at column 40 of an otherwise zero line
    bool blank;
  } cases[] = {
      {"zero bytes", {0, 0}, true},
      {"grey blank", {7, ' '}, true},
      {"zero character in colour", {0x1F, 0}, true},
      {"blank on blue", {0x17, ' '}, false},
      {"black blank", {0, ' '}, false},
      {"bright blank", {15, ' '}, false},
      {"a character", {7, 'x'}, false},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    TCell* line = tc->MirrorLine(5);
    for (int x = 0; x < ScreenCols; ++x) line[x] = TCell{};
    line[39] = c.cell;
    EXPECT_EQ(tc->IsBlankLine(5), c.blank) << c.name;
  }
}

// `count` blank texts with the given (line, text) pairs filled in.
std::vector<std::string> Rows(int count, std::initializer_list<std::pair<int, const char*>> texts) {
  std::vector<std::string> rows(static_cast<size_t>(count));
  for (const auto& [y, text] : texts) rows[size_t(y - 1)] = text;
  return rows;
}

TEST(ConsoleScrollback, ClearScreenStoresTheWrittenLines) {
  struct Text {
    int y;
    uint8_t attr;
    const char* text;
  };
  struct Case {
    const char* name;
    int windowBottom;
    std::vector<Text> texts;
    std::vector<std::string> stored;
  } cases[] = {
      {"empty screen", 25, {}, {}},
      {"lines 13-24 blank",
       25,
       {{1, 7, "one"}, {12, 7, "twelve"}},
       Rows(12, {{1, "one"}, {12, "twelve"}})},
      {"bottom line", 25, {{25, 7, "last"}}, Rows(25, {{25, "last"}})},
      {"blue blanks are written", 25, {{3, 0x17, "   "}}, Rows(3, {})},
      {"status line below the window", 24, {{25, 0x1E, "status"}}, {}},
      {"window bottom",
       24,
       {{2, 7, "a"}, {24, 7, "b"}, {25, 7, "status"}},
       Rows(24, {{2, "a"}, {24, "b"}})},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->SetWindow(1, 1, 80, c.windowBottom, true);
    for (const Text& t : c.texts) tc->WriteXY(1, t.y, t.attr, t.text);
    tc->ScrollEnabled = true;
    tc->ClearScreen();
    ASSERT_EQ(tc->ScrollCount, c.stored.size()) << c.name;
    for (size_t i = 0; i < c.stored.size(); ++i)
      EXPECT_EQ(Stored(tc.Con, int(i) + 1), c.stored[i]) << c.name << " line " << i + 1;
    for (int y = 1; y <= c.windowBottom; ++y)
      EXPECT_TRUE(tc->IsBlankLine(y)) << c.name << " still cleared";
  }
}

TEST(ConsoleScrollback, BlueBlanksKeepTheirAttribute) {
  TestConsole tc;
  tc->WriteXY(1, 1, 0x17, "  ");
  tc->ScrollEnabled = true;
  tc->ClearScreen();
  ASSERT_EQ(tc->ScrollCount, 1);
  EXPECT_EQ(tc->ScrollLine(1)[0], (TCell{0x17, ' '}));
  EXPECT_EQ(tc->ScrollLine(1)[2], (TCell{7, ' '}));
}

TEST(ConsoleScrollback, ScrollingStoresTheTopLineFirst) {
  struct Case {
    const char* name;
    uint8_t ch;
    int x;
  } cases[] = {
      {"line feed on the bottom line", 10, 1},
      {"wrap at the bottom right", 'Z', 80},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->WriteXY(1, 1, 0x1E, "leaving");
    tc->WriteXY(1, 2, 7, "staying");
    tc->ScrollEnabled = true;
    tc->CursorXY(c.x, 25);
    tc->WriteChar(c.ch);
    ASSERT_EQ(tc->ScrollCount, 1) << c.name;
    EXPECT_EQ(Stored(tc.Con, 1), "leaving") << c.name;
    EXPECT_EQ(tc->ScrollLine(1)[0], (TCell{0x1E, 'l'})) << c.name;
    EXPECT_EQ(tc.Trimmed(1), "staying") << c.name;
  }
}

TEST(ConsoleScrollback, ScrollingInsideAWindowStoresItsTopLine) {
  TestConsole tc;
  tc->SetWindow(1, 1, 80, 24, false);
  tc->WriteXY(1, 1, 7, "top");
  tc->WriteXY(1, 25, 7, "status");
  tc->ScrollEnabled = true;
  tc->CursorXY(1, 24);
  tc->WriteLine("x");
  ASSERT_EQ(tc->ScrollCount, 1);
  EXPECT_EQ(Stored(tc.Con, 1), "top");
  EXPECT_EQ(tc.Trimmed(25), "status");
}

TEST(ConsoleScrollback, NothingIsStoredWithCaptureOff) {
  TestConsole tc;
  tc->WriteXY(1, 1, 7, "text");
  tc->CursorXY(1, 25);
  tc->WriteLine("scrolls");
  tc->WriteXY(1, 3, 7, "more");
  tc->ClearScreen();
  EXPECT_EQ(tc->ScrollCount, 0);
  EXPECT_EQ(tc->ScrollLine(1)[0], (TCell{7, ' '}));
}

}  // namespace
}  // namespace warden
