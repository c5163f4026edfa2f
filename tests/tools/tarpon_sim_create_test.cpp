// "tarpon_sim create": the configuration record, the directories and the history are
// checked as raw bytes at their offsets.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "sim_fixture.h"
#include "temp_dir.h"

namespace warden::simtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// Reads four bytes, lowest first. Each goes through uint8_t because char may be signed, and a byte
// of 0x80 or more would otherwise spread ones over the higher bits. The caller makes sure that at
// + 3 is inside the string.
uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
// The two-byte form, lowest first: E8 07 gives 0x07E8, which is 2024.
uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// A length byte followed by that many characters. What lies after them in the field is ignored.
std::string Text(const std::string& b, std::size_t at) {
  return b.substr(at + 1, static_cast<uint8_t>(b[at]));
}

// One 64-byte history record, decoded. HourSum is not stored in the file but added up from the 24
// hour bytes, so that it can be held against Calls.
struct DayRecord {
  year_month_day Date;
  int Hour;
  int32_t Calls;
  int HourSum;
  uint16_t Emails, MsgPosts, Downloads, Uploads, NewUsers;
  // The raw record, kept for the test that looks at single hours.
  std::string Bytes;
};

// Only whole records are taken; a shorter tail is left out, so the number of days alone would not
// reveal one.
std::vector<DayRecord> ReadHistory(const std::string& bytes) {
  std::vector<DayRecord> days;
  for (std::size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    std::string r = bytes.substr(at, 64);
    uint32_t packed = U32(r, 0);
    // The packed word holds, from the top, 7 bits of years since 1980, 4 of month, 5 of day and 5
    // of hour. 0x5861B800 gives 44, 3, 1 and 23: 2024-03-01, hour 23. The values are matched to
    // the members by position, so their order must follow the struct; the 0 is HourSum, filled in
    // below.
    DayRecord d{year_month_day{year(static_cast<int>(packed >> 25) + 1980),
                               month((packed >> 21) & 15), day((packed >> 16) & 31)},
                static_cast<int>((packed >> 11) & 31),
                static_cast<int32_t>(U32(r, 20)),
                0,
                U16(r, 4),
                U16(r, 6),
                U16(r, 8),
                U16(r, 10),
                U16(r, 24),
                r};
    // Bytes 38 to 61 are the hours 0 to 23, one unsigned byte each.
    for (int h = 0; h < 24; ++h) d.HourSum += static_cast<uint8_t>(r[38 + h]);
    days.push_back(d);
  }
  return days;
}

TEST(TarponSimCreate, ConfigurationRecordAndDirectories) {
  struct Case {
    std::vector<std::string> Options;
    int Nodes;
    int Utf8;
  };
  // With no options a board gets 8 nodes and no UTF-8. 0 and 254 are the ends of the accepted
  // range; 255 is among the refused arguments further down.
  const Case cases[] = {
      {{}, 8, 0},
      {{"--nodes", "3", "--utf8"}, 3, 1},
      {{"--nodes", "0"}, 0, 0},
      {{"--nodes", "254"}, 254, 0},
  };
  for (const Case& c : cases) {
    // A new directory for each case, or the temp directories of an earlier one would upset the
    // checks for absent ones.
    warden::test::TTempDir dir;
    std::string bbs = dir.Path() + "/bbs";
    std::vector<std::string> args = {"create", bbs, "--history-days", "2"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    ASSERT_EQ(RunSim(args), 0) << c.Nodes;

    std::string b = test::FileText(bbs + "/tarpon.dat");
    // Stops the test on a wrong size, which keeps the fixed offsets below inside the string.
    ASSERT_EQ(b.size(), 5282u);
    // The literal is split because \x081 would be read as one escape. 8 is the length of "1.12
    // A46".
    EXPECT_EQ(b.substr(0, 9), std::string("\x08"
                                          "1.12 A46"));
    char resolved[PATH_MAX];
    // The record holds the path with links resolved, so the expected one is resolved too. realpath
    // needs the directory to exist, hence after the create.
    ASSERT_NE(::realpath(bbs.c_str(), resolved), nullptr);
    std::string systemPath = Text(b, 17);
    EXPECT_EQ(systemPath, std::string(resolved) + "/");
    std::string dataPath = Text(b, 98);
    ASSERT_FALSE(dataPath.empty());
    EXPECT_EQ(dataPath.back(), '/');
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // data path lies below the system path.
    EXPECT_EQ(dataPath.rfind(systemPath, 0), 0u) << dataPath;
    EXPECT_TRUE(fs::is_directory(dataPath));
    EXPECT_TRUE(fs::is_regular_file(dataPath + "history.dat"));
    EXPECT_EQ(b[1873], 1);
    // The low four bits are the text colour and bits 4 to 6 the background. Equal values, such as
    // 0x11, would hide the text.
    for (int at : {1874, 1875, 1876}) {
      uint8_t attr = static_cast<uint8_t>(b[static_cast<std::size_t>(at)]);
      EXPECT_NE(attr & 0x0F, (attr >> 4) & 0x07) << "unreadable colour at " << at;
    }
    // Without the cast 254 could be read as -2.
    EXPECT_EQ(static_cast<uint8_t>(b[4413]), c.Nodes);
    EXPECT_EQ(b[4732], c.Utf8);
    for (int n = 1; n <= c.Nodes; ++n)
      EXPECT_TRUE(fs::is_directory(systemPath + "temp" + std::to_string(n))) << n;
    EXPECT_FALSE(fs::exists(systemPath + "temp" + std::to_string(c.Nodes + 1)));
    EXPECT_FALSE(fs::exists(systemPath + "temp255"));
  }
}

TEST(TarponSimCreate, HistoryDatesRunDayByDayToToday) {
  struct Case {
    std::string Today;
    int Days;
    year_month_day First;
  };
  // Today counts as one of the days: three days up to 2024-03-01 are 28 February, 29 February and
  // 1 March.
  const Case cases[] = {
      {"2024-03-01", 3, year(2024) / 2 / 28},  // through a leap day
      {"2023-03-01", 2, year(2023) / 2 / 28},
      {"2025-01-02", 4, year(2024) / 12 / 30},  // over the year end
      {"2023-06-15", 365, year(2022) / 6 / 16},
  };
  for (const Case& c : cases) {
    warden::test::TTempDir dir;
    ASSERT_EQ(RunSim({"create", dir.Path(), "--today", c.Today, "--history-days",
                      std::to_string(c.Days)}),
              0);
    std::vector<DayRecord> days = ReadHistory(test::FileText(dir.Path() + "/data/history.dat"));
    ASSERT_EQ(days.size(), static_cast<std::size_t>(c.Days)) << c.Today;
    for (int i = 0; i < c.Days; ++i) {
      const DayRecord& d = days[static_cast<std::size_t>(i)];
      // Counting in sys_days carries over month and year ends, which a year_month_day cannot do by
      // itself.
      EXPECT_EQ(d.Date, year_month_day(sys_days(c.First) + std::chrono::days(i)))
          << c.Today << " " << i;
      EXPECT_EQ(d.Calls, d.HourSum) << "calls must be the sum of the hours, day " << i;
      // The last record is today's and still open, so its hour and calls depend on when the test
      // runs.
      if (i + 1 < c.Days) {
        EXPECT_EQ(d.Hour, 23) << "a closed day is stamped at its end";
        EXPECT_GT(d.Calls, 0);
      }
      for (uint16_t part : {d.Emails, d.MsgPosts, d.Downloads, d.Uploads, d.NewUsers})
        EXPECT_LE(part, d.Calls);
    }
  }
}

TEST(TarponSimCreate, HistoryLooksLikeARealBoard) {
  warden::test::TTempDir dir;
  ASSERT_EQ(RunSim({"create", dir.Path(), "--today", "2023-12-31", "--seed", "7"}), 0);
  std::vector<DayRecord> days = ReadHistory(test::FileText(dir.Path() + "/data/history.dat"));
  ASSERT_EQ(days.size(), 365u);
  // The 365 days up to 2023-12-31 are exactly the year 2023. Each pair of totals therefore covers
  // like spans: four hours against four, and 62 days of winter against 62 of summer.
  long night = 0, evening = 0, weekend = 0, midweek = 0, winter = 0, summer = 0;
  for (const DayRecord& d : days) {
    for (int h : {2, 3, 4, 5}) night += static_cast<uint8_t>(d.Bytes[38 + h]);
    for (int h : {19, 20, 21, 22}) evening += static_cast<uint8_t>(d.Bytes[38 + h]);
    // c_encoding counts from Sunday as 0, so 0 and 6 are the weekend, 2 and 3 Tuesday and
    // Wednesday.
    unsigned weekday = std::chrono::weekday(sys_days(d.Date)).c_encoding();
    if (weekday == 0 || weekday == 6) weekend += d.Calls;
    if (weekday == 2 || weekday == 3) midweek += d.Calls;
    unsigned m = static_cast<unsigned>(d.Date.month());
    if (m == 1 || m == 12) winter += d.Calls;
    if (m == 7 || m == 8) summer += d.Calls;
  }
  EXPECT_GT(evening, 3 * night);
  EXPECT_GT(weekend, midweek * 5 / 4) << "both span two days a week";
  EXPECT_GT(winter, summer);
}

TEST(TarponSimCreate, SameSeedSameHistory) {
  warden::test::TTempDir a, b, c;
  for (const auto& [path, seed] : {std::pair{a.Path(), "42"}, {b.Path(), "42"}, {c.Path(), "43"}})
    ASSERT_EQ(
        RunSim({"create", path, "--today", "2024-05-05", "--history-days", "30", "--seed", seed}),
        0);
  // Today's record carries the time of the run; every closed day must be identical.
  std::string ha = test::FileText(a.Path() + "/data/history.dat").substr(0, 29 * 64);
  EXPECT_EQ(ha, test::FileText(b.Path() + "/data/history.dat").substr(0, 29 * 64));
  // Another seed must change the result, or a tool that ignored the seed would pass the check
  // above.
  EXPECT_NE(ha, test::FileText(c.Path() + "/data/history.dat").substr(0, 29 * 64));
}

TEST(TarponSimCreate, RefusesBadArguments) {
  warden::test::TTempDir dir;
  // Several cases sit just past a limit. 11 days up to 1980-01-10 would begin on 1979-12-31,
  // before the first year a record can hold; 10 would fit. The name of 90 characters is too long
  // for the system path, which has 81 bytes between offsets 17 and 98, one of them the length.
  const std::vector<std::vector<std::string>> cases = {
      {"create"},
      {"create", dir.Path(), "--nodes", "255"},
      {"create", dir.Path(), "--nodes", "4x"},
      {"create", dir.Path(), "--nodes"},
      {"create", dir.Path(), "--history-days", "-1"},
      {"create", dir.Path(), "--today", "2023-02-29"},
      {"create", dir.Path(), "--today", "1979-12-31"},
      {"create", dir.Path(), "--today", "1980-01-10", "--history-days", "11"},
      {"create", dir.Path(), "--bogus"},
      {"create", dir.Path() + "/" + std::string(90, 'x')},
      {"frobnicate", dir.Path()},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(RunSim(args), 1) << shown;
  }
  EXPECT_FALSE(fs::exists(dir.Path() + "/tarpon.dat")) << "a refused create writes nothing";
}

}  // namespace
}  // namespace warden::simtest
