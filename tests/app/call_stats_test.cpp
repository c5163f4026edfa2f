/*
 * Puts small history files of fixed-size day records into a temporary directory, lets ReadHistory
 * or ComputeStats turn them into totals and bar heights, and compares these with figures worked
 * out by hand. Several tests go on to DrawStats and read the result back from a TestConsole. The
 * date comes from a fixed clock, so which record counts as today does not depend on the day the
 * tests run. Expected heights follow one scale: value times five divided by the largest value,
 * rounded down.
 */
#include "app/call_stats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bbs_fixture.h"
#include "console/test_console.h"
#include "support/clock.h"
#include "temp_dir.h"

namespace warden {
namespace {

// The value does not fit a signed char, hence the cast; as a char it compares directly with the
// characters of a console line.
constexpr char Block = static_cast<char>(219);

// Wednesday 15 May 2024, 10:30.
ClockReading FixedClock() {
  // The expected indexes hang on this date: it makes 15 May today, Weekly[3] its weekday (Sunday
  // is 0) and Monthly[5] its month.
  return {2024, 5, 15, 10, 30, 0, 0};
}

// Packs noon while the clock stands at 10:30, so a record matches today only if the time of day is
// left out of the comparison.
uint32_t Day(int year, int month, int day) {
  return PackDate({year, month, day, 12, 0, 0});
}

// Rec fills this by position, so the order of the members must stay in step with it. Calls is
// signed to let a test store a negative count.
struct DayRecord {
  uint32_t Date = 0;
  int32_t Calls = 0;
  uint16_t NewUsers = 0, MsgPosts = 0, Emails = 0, Downloads = 0, Uploads = 0;
  std::map<int, uint8_t> Hours;
};

// One day: its date, calls, then new users, posts, e-mails, downloads, uploads, and the
// calls of some hours.
DayRecord Rec(uint32_t date, int32_t calls, std::vector<uint16_t> rest = {},
              std::map<int, uint8_t> hours = {}) {
  // Pads a short list with zeros, so the five reads below stay in range: {1} means one new user
  // and nothing else.
  rest.resize(5, 0);
  return {date, calls, rest[0], rest[1], rest[2], rest[3], rest[4], std::move(hours)};
}

// The 64 bytes the BBS writes for one day.
std::vector<uint8_t> DayBytes(const DayRecord& r) {
  std::vector<uint8_t> b(HistoryDay::Size, 0xEE);  // unused bytes hold junk on purpose
  // E-mails come before posts in the file, the other way round than in DayRecord. Values go to
  // fixed offsets, and the gaps between them keep the 0xEE filler.
  PutU32(&b[0], r.Date);
  PutU16(&b[4], r.Emails);
  PutU16(&b[6], r.MsgPosts);
  PutU16(&b[8], r.Downloads);
  PutU16(&b[10], r.Uploads);
  // The cast keeps the bits of a negative count: -500 is stored as 4294966796 and has to be read
  // back as signed.
  PutU32(&b[20], static_cast<uint32_t>(r.Calls));
  PutU16(&b[24], r.NewUsers);
  // The 24 hour counts take bytes 38 to 61. Left at the filler they would read as 238 calls in
  // every hour that r.Hours does not name.
  for (int h = 0; h < 24; ++h) b[38 + h] = 0;
  for (auto [h, n] : r.Hours) b[38 + h] = n;
  return b;
}

// GoogleTest builds a new fixture object for each test, so no history file is shared between
// tests.
class CallStatsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(Dir.Ok()); }

  // ComputeStats is given just the directory and looks for this file name in it, so the name has
  // to match.
  std::string History() const { return Dir / "history.dat"; }

  // Writes the days one after another and then drops cutLast bytes from the end, which must not
  // exceed what was written. With 10, the last 64-byte record keeps 54.
  void WriteHistory(const std::vector<DayRecord>& days, std::size_t cutLast = 0) {
    std::vector<uint8_t> bytes;
    for (const DayRecord& d : days) {
      std::vector<uint8_t> one = DayBytes(d);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    bytes.resize(bytes.size() - cutLast);
    // ASSERT_TRUE returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(test::WriteFileBytes(History(), bytes));
  }

  // Starts from a fresh CallStats on each call, so a second Read in a test carries nothing over.
  // It uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value.
  CallStats Read() {
    CallStats stats;
    EXPECT_TRUE(ReadHistory(stats, History(), PackedNow(FixedClock)));
    return stats;
  }

  test::TTempDir Dir;
};

// The cases sit on both sides of a step: 79 of 100 gives 3.95 and so 3 blocks, 80 gives exactly 4.
// A largest value of zero or less must give 0 instead of a division.
TEST(BarHeightTest, ScalesToTheLargestValue) {
  // Half of this times five no longer fits an int64_t, yet the case below must still come out as
  // 2, which is 2.5 rounded down.
  constexpr int64_t Big = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t Value, Largest;
    // Raises a value above zero to one block when rounding would leave none, as for 3 of 100. Zero
    // and negative values stay at 0 even so.
    bool AtLeastOne;
    int Want;
  } cases[] = {
      {10, 10, false, 5},   {5, 10, false, 2},   {1, 10, false, 0},   {100, 100, true, 5},
      {3, 100, true, 1},    {3, 100, false, 0},  {19, 100, false, 0}, {20, 100, false, 1},
      {79, 100, false, 3},  {80, 100, false, 4}, {99, 100, false, 4}, {0, 100, true, 0},
      {-5, 100, true, 0},   {5, 0, true, 0},     {5, -1, false, 0},   {Big / 2, Big, false, 2},
      {Big, Big, false, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BarHeight(c.Value, c.Largest, c.AtLeastOne), c.Want)
        << c.Value << " of " << c.Largest << (c.AtLeastOne ? " (at least one)" : "");
}

TEST_F(CallStatsTest, WeekdaysOfThisWeekAndTodaysRow) {
  // The fifteen small figures all differ, so two swapped columns would show in the checks on
  // today's row.
  WriteHistory({
      Rec(Day(2024, 5, 13), 10, {1, 2, 3, 4, 5}),      // Monday
      Rec(Day(2024, 5, 14), 5, {6, 7, 8, 9, 10}),      // Tuesday
      Rec(Day(2024, 5, 15), 1, {11, 12, 13, 14, 15}),  // Wednesday, today
  });
  CallStats s = Read();
  // Monday's 10 calls are the largest and fill the bar, Tuesday's 5 give 2.5 and so 2, and
  // Wednesday's single call gives 0.5 and so 0: weekdays have no one-block minimum.
  const int want[7] = {0, 5, 2, 0, 0, 0, 0};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(s.WeeklyHeight[d], want[d]) << "weekday " << d;
  EXPECT_EQ(s.Weekly[1], 10);
  EXPECT_EQ(s.Weekly[3], 1);
  EXPECT_EQ(s.Today.Calls, 1);
  EXPECT_EQ(s.Today.NewUsers, 11);
  EXPECT_EQ(s.Today.MsgPosts, 12);
  EXPECT_EQ(s.Today.Emails, 13);
  EXPECT_EQ(s.Today.Downloads, 14);
  EXPECT_EQ(s.Today.Uploads, 15);
  EXPECT_EQ(s.Total.Calls, 16);
  EXPECT_EQ(s.Total.Uploads, 30);
  // Months are indexed from 1, so 5 is May, and its 16 calls are the sum of the three days.
  EXPECT_EQ(s.Monthly[5], 16);
  EXPECT_EQ(s.MonthlyHeight[5], 5);
}

TEST_F(CallStatsTest, HourlyMinimumRuleAndMonthlyWithout) {
  // Hour counts are added up apart from the day's calls: 60 and 40 make 100 for 9:00 although the
  // second day has 0 calls.
  WriteHistory({
      Rec(Day(2024, 3, 1), 100, {}, {{9, 60}, {2, 3}}),
      Rec(Day(2024, 3, 2), 0, {}, {{9, 40}}),
      Rec(Day(2024, 4, 1), 19),
  });
  CallStats s = Read();
  EXPECT_EQ(s.Hourly[9], 100);
  EXPECT_EQ(s.HourlyHeight[9], 5);
  EXPECT_EQ(s.HourlyHeight[2], 1);  // 3 % of the largest, raised to one block
  EXPECT_EQ(s.HourlyHeight[10], 0);
  EXPECT_EQ(s.MonthlyHeight[3], 5);
  EXPECT_EQ(s.MonthlyHeight[4], 0);  // 19 %: no minimum for months

  // Replaces the first history. 20 of 100 is exactly one fifth, the smallest share that earns a
  // month its block.
  WriteHistory({Rec(Day(2024, 3, 1), 100), Rec(Day(2024, 4, 1), 20)});
  EXPECT_EQ(Read().MonthlyHeight[4], 1);
}

TEST_F(CallStatsTest, IncompleteAndDamagedRecords) {
  uint32_t noMonth = PackDate({2024, 13, 7, 0, 0, 0});
  // The final argument cuts 10 bytes off the file, which leaves the fifth record incomplete.
  WriteHistory(
      {
          Rec(Day(2024, 5, 15), std::numeric_limits<int32_t>::max()),
          Rec(Day(2024, 5, 15), std::numeric_limits<int32_t>::max()),
          Rec(Day(2024, 5, 14), -500, {1}),  // a negative count is no calls
          Rec(noMonth, 7, {}, {{0, 255}}),
          Rec(Day(2024, 1, 1), 1000, {1}),  // cut short at the end of the file: not counted
      },
      10);
  CallStats s = Read();
  // 4294967294 does not fit 32 bits. The braces make the operand 64 bits wide before the
  // multiplication.
  const int64_t twoMax = 2 * int64_t{std::numeric_limits<int32_t>::max()};
  // Two records of the same date are added together, not replaced by the later one.
  EXPECT_EQ(s.Today.Calls, twoMax);
  EXPECT_EQ(s.Total.Calls, twoMax + 7);
  // The one new user comes from the day with the negative count, so that record's other figures
  // still count. Had the cut record been taken too, this would be 2.
  EXPECT_EQ(s.Total.NewUsers, 1);
  EXPECT_EQ(s.Hourly[0], 255);
  // The record without a month counts everywhere but in the monthly graph.
  int64_t monthly = 0;
  for (int m = 1; m <= 12; ++m) monthly += s.Monthly[m];
  EXPECT_EQ(monthly, twoMax);
  EXPECT_EQ(s.Monthly[1], 0);
  // Summed over the week because the weekday given to a date in month 13 is not the point; its 7
  // calls must land on some day.
  int64_t weekly = 0;
  for (int d = 0; d < 7; ++d) weekly += s.Weekly[d];
  EXPECT_EQ(weekly, twoMax + 7);
}

TEST_F(CallStatsTest, MissingFileKeepsTheLastFigures) {
  WriteHistory({Rec(Day(2024, 5, 15), 42)});
  CallStats s = Read();
  ASSERT_EQ(s.Total.Calls, 42);
  ASSERT_EQ(std::remove(History().c_str()), 0);
  // A failed read must leave the struct as it was, so that the screen keeps showing the last known
  // figures.
  EXPECT_FALSE(ReadHistory(s, History(), PackedNow(FixedClock)));
  EXPECT_EQ(s.Total.Calls, 42);
  EXPECT_EQ(s.Today.Calls, 42);
  EXPECT_EQ(s.MonthlyHeight[5], 5);
}

TEST_F(CallStatsTest, AHistoryThatCannotBeReadIsSaidSo) {
  TestConsole tc;
  CallStats s;
  // Missing: a BBS without history, quietly zero.
  EXPECT_FALSE(ReadHistory(s, History(), PackedNow(FixedClock)));
  EXPECT_FALSE(s.HistoryUnreadable);
  DrawStats(tc.Con, s);
  EXPECT_EQ(tc.Line(HistoryNoticeLine).find("history.dat"), std::string::npos);
  // There but unreadable (a directory stands for a file the account may not read).
  ASSERT_EQ(mkdir(History().c_str(), 0777), 0);
  // The failure comes back both as the result and as a flag in s. DrawStats is given s alone, so
  // the flag is what brings up the notice.
  EXPECT_FALSE(ComputeStats(tc.Con, s, Dir.Slash(), FixedClock));
  EXPECT_TRUE(s.HistoryUnreadable);
  DrawStats(tc.Con, s);
  EXPECT_NE(tc.Line(HistoryNoticeLine).find("Unable to read history.dat"), std::string::npos);
  // Readable again: the notice goes with the next full figures.
  ASSERT_EQ(rmdir(History().c_str()), 0);
  // The path can take a file again because the directory of that name has just been removed.
  WriteHistory({Rec(Day(2024, 5, 15), 42)});
  EXPECT_TRUE(ReadHistory(s, History(), PackedNow(FixedClock)));
  EXPECT_FALSE(s.HistoryUnreadable);
}

TEST_F(CallStatsTest, EmptyHistoryDrawsZerosAndNoBlocks) {
  WriteHistory({});
  TestConsole tc;
  CallStats s;
  s.Total.Calls = 99;  // from an earlier computation: replaced, not added to
  // An empty file is a successful read, unlike a missing one. The largest value is then 0, for
  // which BarHeight gives no blocks.
  ASSERT_TRUE(ComputeStats(tc.Con, s, Dir.Slash(), FixedClock));
  DrawStats(tc.Con, s);
  // String positions start at 0 and screen columns at 1: today's figure takes columns 12 to 17,
  // the total columns 19 to 30.
  for (int line = 18; line <= 23; ++line) {
    EXPECT_EQ(tc.Line(line).substr(11, 6), "     0") << "line " << line;
    EXPECT_EQ(tc.Line(line).substr(18, 12), "           0") << "line " << line;
  }
  for (int line = 18; line <= 22; ++line)
    EXPECT_EQ(tc.Line(line).find(Block), std::string::npos) << "line " << line;
}

TEST_F(CallStatsTest, FiguresAndBarsOnScreen) {
  // The hours give a bar of 10 * 5 / 50 = 1 block at 23:00 beside the full one at midnight.
  DayRecord today = Rec(Day(2024, 5, 15), 1234567, {3, 45, 678, 9, 12345}, {{0, 50}, {23, 10}});
  DayRecord older = Rec(Day(2023, 2, 5), 0);  // a Sunday in February, no calls
  WriteHistory({older, today});
  TestConsole tc;
  CallStats s;
  ASSERT_TRUE(ComputeStats(tc.Con, s, Dir.Slash(), FixedClock));
  DrawStats(tc.Con, s);

  // Today's column is six wide and has no thousands separators, the total's is twelve wide and has
  // them: 12345 shows as " 12345" and as "      12,345".
  struct Row {
    int Line;
    std::string Today, Total;
  } rows[] = {
      {18, "999999", "   1,234,567"},  // more than six digits today: the largest that fits
      {19, "     3", "           3"}, {20, "    45", "          45"},
      {21, "   678", "         678"}, {22, "     9", "           9"},
      {23, " 12345", "      12,345"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tc.Line(r.Line).substr(11, 6), r.Today) << "line " << r.Line;
    EXPECT_EQ(tc.Line(r.Line).substr(18, 12), r.Total) << "line " << r.Line;
    EXPECT_EQ(tc.AttrAt(12, r.Line), 9);
    EXPECT_EQ(tc.AttrAt(30, r.Line), 9);
  }

  // Column, expected height: midnight full, 23:00 at 20 %, Wednesday and May full,
  // Sunday and February without calls empty.
  struct Bar {
    // Hour h stands in column 33 + h, weekday d in 59 + d and month m in 67 + m, so 23:00 is 56,
    // Wednesday 62 and May 72.
    int Column, Height;
  } bars[] = {{33, 5}, {56, 1}, {34, 0}, {62, 5}, {59, 0}, {72, 5}, {69, 0}};
  for (const Bar& b : bars) {
    for (int i = 1; i <= 5; ++i) {
      const int line = 23 - i;
      const char want = i <= b.Height ? Block : ' ';
      EXPECT_EQ(tc.Line(line)[b.Column - 1], want) << "column " << b.Column << " line " << line;
      EXPECT_EQ(tc.AttrAt(b.Column, line), 1) << "column " << b.Column << " line " << line;
    }
  }
}

TEST_F(CallStatsTest, HugeTotalsAreClampedToTheirColumns) {
  // Three times 2147483647 is 6442450941, more than the total's column holds with separators. The
  // date lies years back, so today's figure stays 0.
  std::vector<DayRecord> days(3, Rec(Day(2020, 1, 1), std::numeric_limits<int32_t>::max()));
  WriteHistory(days);
  TestConsole tc;
  CallStats s;
  ASSERT_TRUE(ComputeStats(tc.Con, s, Dir.Slash(), FixedClock));
  DrawStats(tc.Con, s);
  EXPECT_EQ(tc.Line(18).substr(18, 12), " 999,999,999");
  EXPECT_EQ(tc.Line(18).substr(11, 6), "     0");
}

TEST_F(CallStatsTest, NoticeIsShownAndTakenAway) {
  WriteHistory({Rec(Day(2024, 5, 15), 1)});
  TestConsole tc;
  // Fills the line the notice appears on with a known text, so that a notice left behind, even in
  // part, would show.
  tc.Con.WriteXY(1, 12, 7, std::string(80, 'x'));
  tc.ClearOutput();
  CallStats s;
  ASSERT_TRUE(ComputeStats(tc.Con, s, Dir.Slash(), FixedClock));
  // Output holds everything that was sent, including the notice that is gone again by now, while
  // Line gives the screen as it ends up.
  EXPECT_NE(tc.Output().find("Calculating statistics"), std::string::npos);
  EXPECT_EQ(tc.Line(12), std::string(80, 'x'));
}

}  // namespace
}  // namespace warden
