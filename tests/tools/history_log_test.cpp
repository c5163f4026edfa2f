// The simulated BBS counting its day in "history.dat", checked on the file's bytes.
#include "tarpon_sim/history_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/records.h"
#include "file_text.h"
#include "sim_fixture.h"
#include "support/clock.h"
#include "temp_dir.h"

namespace warden {
namespace {

using Count = THistoryLog::Count;

// Yesterday ends two seconds before midnight, and Morning and Evening share a date, so the cases
// turn on the calendar day and not on the hours between calls.
const uint32_t Yesterday = PackDate({2024, 5, 9, 23, 59, 58});
const uint32_t Morning = PackDate({2024, 5, 10, 9, 15, 0});
const uint32_t Evening = PackDate({2024, 5, 10, 21, 40, 12});

// Builds a day's record byte by byte at the layout's offsets, each hour's count being a single
// byte. A negative number of calls is stored as its 32-bit pattern, which is how the damaged day
// is made.
std::string Record(uint32_t date, int32_t calls, std::vector<std::pair<int, uint8_t>> hours = {}) {
  HistoryDay d;
  PutU32(&d.Bytes[HistoryDay::OffDate], date);
  PutU32(&d.Bytes[HistoryDay::OffCalls], static_cast<uint32_t>(calls));
  for (auto [h, n] : hours) d.Bytes[HistoryDay::OffHourCalls + h] = n;
  return std::string(d.Bytes.begin(), d.Bytes.end());
}

// The caller must have checked the file's size first: past its end, substr throws or returns too
// few bytes.
HistoryDay RecordAt(const std::string& file, std::size_t index) {
  HistoryDay d;
  std::string b = file.substr(index * HistoryDay::Size, HistoryDay::Size);
  std::copy(b.begin(), b.end(), d.Bytes.begin());
  return d;
}

TEST(HistoryLog, CallsCountInTheDaysRecord) {
  struct Case {
    const char* Name;
    std::string Before;
    std::size_t Records;  // after the call
    int32_t Calls;        // of the last record
    int EveningCalls;     // hour 21 of the last record
  };
  // A record is added when the last whole one is of an earlier day; otherwise that record is
  // counted up. The damaged day goes on from -3 to -2 and is not reset. Ten stray bytes after
  // yesterday's record are not kept, so the file is exactly two records long. An hour's byte stops
  // at 255 while the day's total goes on from 300 to 301.
  const Case cases[] = {
      {"no history yet", "", 1, 1, 1},
      {"the first call of a day", Record(Yesterday, 40, {{21, 9}}), 2, 1, 1},
      {"a later call of the same day", Record(Yesterday, 40) + Record(Morning, 5, {{21, 2}}), 2, 6,
       3},
      {"a damaged day is not taken back", Record(Morning, -3), 1, -2, 1},
      {"a cut record after yesterday", Record(Yesterday, 40) + std::string(10, 'x'), 2, 1, 1},
      {"a full hour stays full", Record(Morning, 300, {{21, 255}}), 1, 301, 255},
  };
  for (const Case& c : cases) {
    test::TTempDir dir;
    std::string name = dir / "history.dat";
    // An empty Before leaves the file uncreated, so that case also shows that Add creates it.
    if (!c.Before.empty()) simtest::AppendFile(name, c.Before);
    THistoryLog log(name);
    ASSERT_TRUE(log.Add(Count::Call, Evening)) << c.Name;
    std::string after = test::FileText(name);
    ASSERT_EQ(after.size(), c.Records * HistoryDay::Size) << c.Name;
    HistoryDay last = RecordAt(after, c.Records - 1);
    // Each count stamps the record with its own time, so a record begun in the morning now carries
    // the evening's.
    EXPECT_EQ(last.Date(), Evening) << c.Name;
    EXPECT_EQ(last.Calls(), c.Calls) << c.Name;
    EXPECT_EQ(last.HourCalls(21), c.EveningCalls) << c.Name;
    EXPECT_EQ(last.HourCalls(9), 0) << c.Name;
    // Earlier days are never touched.
    if (c.Records == 2) {
      EXPECT_EQ(after.substr(0, HistoryDay::Size), c.Before.substr(0, HistoryDay::Size));
    }
  }
}

TEST(HistoryLog, EachKindOfEventHasItsField) {
  struct Case {
    Count What;
    int Offset;
  };
  const Case cases[] = {
      {Count::NewUser, HistoryDay::OffNewUsers}, {Count::MsgPost, HistoryDay::OffMsgPosts},
      {Count::Email, HistoryDay::OffEmails},     {Count::Download, HistoryDay::OffDownloads},
      {Count::Upload, HistoryDay::OffUploads},
  };
  for (const Case& c : cases) {
    test::TTempDir dir;
    std::string name = dir / "history.dat";
    std::string before = Record(Morning, 7);
    // Low byte first, FE FF is 65534, one below the largest 16-bit count. The first Add reaches
    // 65535 and the second must not wrap to 0.
    before[c.Offset] = '\xFE';
    before[c.Offset + 1] = '\xFF';
    simtest::AppendFile(name, before);
    THistoryLog log(name);
    ASSERT_TRUE(log.Add(c.What, Evening));
    ASSERT_TRUE(log.Add(c.What, Evening));
    std::string after = test::FileText(name);
    ASSERT_EQ(after.size(), static_cast<std::size_t>(HistoryDay::Size));
    // 65534, one more, then it stays at the largest count.
    EXPECT_EQ(GetU16(reinterpret_cast<const uint8_t*>(&after[c.Offset])), 0xFFFF) << c.Offset;
    // Copies the two expected changes, the field's low byte and the four date bytes at the start,
    // into the old record. The comparison of the whole record then catches a write anywhere else.
    // The high byte was FF before and stays so.
    before[c.Offset] = after[c.Offset];
    std::string date = after.substr(0, 4);
    before.replace(0, 4, date);
    EXPECT_EQ(after, before) << "only the field and the date change, at " << c.Offset;
  }
}

TEST(HistoryLog, UnwritableHistoryIsReported) {
  test::TTempDir dir;
  // The directory does not exist and Add does not create it; the failure comes back as false.
  THistoryLog log(dir / "missing/history.dat");
  EXPECT_FALSE(log.Add(Count::Call, Evening));
}

}  // namespace
}  // namespace warden
