#include "support/clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace warden {
namespace {

ClockReading fake_now{};
ClockReading FakeClock() {
  return fake_now;
}

// Hands the helpers a clock the test sets.
class ClockTest : public ::testing::Test {
 protected:
  static void At(int minute, int second, int hundredths) {
    fake_now = ClockReading{2015, 1, 1, 12, minute, second, hundredths};
  }
};

TEST_F(ClockTest, TimerNowCountsHundredthsInTheHour) {
  struct Case {
    int minute, second, hundredths;
    int32_t want;
  };
  const Case cases[] = {{0, 0, 0, 0}, {0, 1, 5, 105}, {10, 0, 0, 60000}, {59, 59, 99, 359999}};
  for (const Case& c : cases) {
    At(c.minute, c.second, c.hundredths);
    EXPECT_EQ(TimerNow(FakeClock), c.want);
  }
}

TEST_F(ClockTest, TimerExpiresAfterItsIntervalAcrossTheHour) {
  struct Case {
    int startMinute, startSecond, startHundredths;
    int32_t interval;
    int nowMinute, nowSecond, nowHundredths;
    bool expired;
  };
  const Case cases[] = {
      {10, 0, 0, 500, 10, 4, 99, false},
      {10, 0, 0, 500, 10, 5, 0, true},
      {10, 0, 0, 500, 12, 0, 0, true},
      // Started 2 seconds before the hour: the timer lies above 359999.
      {59, 58, 0, 500, 59, 59, 99, false},
      {59, 58, 0, 500, 0, 2, 99, false},
      {59, 58, 0, 500, 0, 3, 0, true},
      {59, 59, 99, 1, 0, 0, 0, true},
      // The longest interval a caller may use.
      {0, 0, 0, 65535, 10, 55, 34, false},
      {0, 0, 0, 65535, 10, 55, 35, true},
  };
  for (const Case& c : cases) {
    At(c.startMinute, c.startSecond, c.startHundredths);
    int32_t timer = TimerStart(c.interval, FakeClock);
    At(c.nowMinute, c.nowSecond, c.nowHundredths);
    EXPECT_EQ(TimerExpired(timer, FakeClock), c.expired)
        << "start " << c.startMinute << ":" << c.startSecond << " +" << c.interval << " now "
        << c.nowMinute << ":" << c.nowSecond << "." << c.nowHundredths;
  }
}

TEST_F(ClockTest, NowAsSecondsAndPackedDate) {
  fake_now = ClockReading{2015, 1, 1, 12, 34, 57, 50};
  EXPECT_EQ(SecondsToday(FakeClock), 12 * 3600 + 34 * 60 + 57);
  // DOS date word 0x4621 (2015-01-01), time word 0x645C (12:34:56, seconds in twos).
  EXPECT_EQ(PackedNow(FakeClock), 0x4621645Cu);
}

TEST(PackedDates, FieldsOfTheDosLayout) {
  PackedDate d = UnpackDate(0x4621645Cu);
  EXPECT_EQ(d.Year, 2015);
  EXPECT_EQ(d.Month, 1);
  EXPECT_EQ(d.Day, 1);
  EXPECT_EQ(d.Hour, 12);
  EXPECT_EQ(d.Minute, 34);
  EXPECT_EQ(d.Second, 56);
  EXPECT_EQ(PackDate(PackedDate{2107, 12, 31, 23, 59, 58}), 0xFF9FBF7Du);
  EXPECT_EQ(PackDate(PackedDate{1980, 1, 1, 0, 0, 0}), 0x00210000u);
  // Out-of-range fields stay inside their own bits.
  EXPECT_EQ(PackDate(PackedDate{1970, 1, 1, 0, 0, 0}), 0x00210000u);
}

TEST(PackedDates, DateTextLayouts) {
  const uint32_t date = 0x5A4A0000u;  // 2025-02-10
  struct Case {
    uint32_t packed;
    int layout;
    std::string want;
  };
  const Case cases[] = {
      {date, 1, "02/10/25"},   {date, 2, "10/02/25"},   {date, 3, "25/02/10"},
      {date, 4, "02/10/2025"}, {date, 5, "10/02/2025"}, {date, 6, "2025/02/10"},
      {date, 0, ""},           {date, 7, ""},           {0, 1, "00/00/80"},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedDateText(c.packed, c.layout), c.want) << c.layout;
}

TEST(PackedDates, WeekdaysJulianDaysAndUnixSeconds) {
  struct Case {
    int year, month, day;
    int weekday;
    int32_t julian;
  };
  const Case cases[] = {
      {2000, 1, 1, 6, 2451545},   {2015, 1, 1, 4, 2457024}, {2024, 2, 29, 4, 2460370},
      {2000, 2, 29, 2, 2451604},  {2100, 3, 1, 1, 2488129}, {1980, 1, 1, 2, 2444240},
      {2107, 12, 31, 6, 2490990}, {1970, 1, 1, 4, 2440588},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JulianDayNumber(c.year, c.month, c.day), c.julian)
        << c.year << "-" << c.month << "-" << c.day;
    if (c.year >= 1980) {
      EXPECT_EQ(WeekdayOf(PackDate(PackedDate{c.year, c.month, c.day, 0, 0, 0})), c.weekday)
          << c.year << "-" << c.month << "-" << c.day;
    }
  }
  EXPECT_EQ(PackedToUnix(0x4621645Cu), 1420115696);
  // Past 2038 the count wraps like the 32-bit field it is.
  EXPECT_EQ(PackedToUnix(0xFF9FBF7Du), 59851902);
}

void IgnoreAlarm(int) {}

TEST(SleepMs, WaitsOutTheRestAfterAnInterruption) {
  struct sigaction quiet {};
  quiet.sa_handler = IgnoreAlarm;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no restart: the poll inside returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &previous), 0);
  itimerval alarm{};
  alarm.it_value.tv_usec = 30000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &alarm, nullptr), 0);

  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  SleepMs(150);
  clock_gettime(CLOCK_MONOTONIC, &after);
  sigaction(SIGALRM, &previous, nullptr);

  int64_t elapsedMs =
      (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
  EXPECT_GE(elapsedMs, 150);
}

}  // namespace
}  // namespace warden
