#include "support/clock.h"

#include <time.h>

#include "support/poll_wait.h"
#include "support/text_utils.h"

namespace warden {

ClockReading SystemClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The broken-down local time changes once a second, and the conversion (with its look
  // at the time zone) costs far more than reading the clock: transfers read the clock
  // every step, thousands of times a second.
  thread_local time_t second = -1;
  thread_local tm local{};
  if (now.tv_sec != second) {
    localtime_r(&now.tv_sec, &local);
    second = now.tv_sec;
  }
  return ClockReading{local.tm_year + 1900,
                      local.tm_mon + 1,
                      local.tm_mday,
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      static_cast<int>(now.tv_nsec / 10000000)};
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  (void)PollFor(nullptr, 0, ms);
}

int32_t TimerNow(ClockSource clock) {
  ClockReading now = clock();
  return (now.Minute % 60) * 6000 + (now.Second % 60) * 100 + now.Hundredths;
}

int32_t TimerStart(int32_t hundredths, ClockSource clock) {
  return TimerNow(clock) + hundredths;
}

bool TimerExpired(int32_t timer, ClockSource clock) {
  int32_t now = TimerNow(clock);
  // A reading far below the timer means the hour has rolled over since it was started.
  if (now < timer - 65536) now += 360000;
  return now >= timer;
}

int32_t SecondsToday(ClockSource clock) {
  ClockReading now = clock();
  return now.Hour * 3600 + now.Minute * 60 + now.Second;
}

PackedDate UnpackDate(uint32_t packed) {
  return PackedDate{static_cast<int>(packed >> 25) + 1980, static_cast<int>((packed >> 21) & 15),
                    static_cast<int>((packed >> 16) & 31), static_cast<int>((packed >> 11) & 31),
                    static_cast<int>((packed >> 5) & 63),  static_cast<int>(packed & 31) * 2};
}

uint32_t PackDate(const PackedDate& d) {
  auto field = [](int value, int lowest, int highest) {
    return static_cast<uint32_t>(value < lowest ? lowest : value > highest ? highest : value);
  };
  return field(d.Year - 1980, 0, 127) << 25 | field(d.Month, 0, 15) << 21 |
         field(d.Day, 0, 31) << 16 | field(d.Hour, 0, 31) << 11 | field(d.Minute, 0, 63) << 5 |
         field(d.Second / 2, 0, 31);
}

uint32_t PackedNow(ClockSource clock) {
  ClockReading now = clock();
  return PackDate(PackedDate{now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second});
}

std::string PackedDateText(uint32_t packed, int layout) {
  PackedDate d = UnpackDate(packed);
  std::string mm = TwoDigits(d.Month);
  std::string dd = TwoDigits(d.Day);
  std::string yyyy = IntToText(d.Year);
  std::string yy = yyyy.substr(2, 2);
  switch (layout) {
    case 1:
      return mm + "/" + dd + "/" + yy;
    case 2:
      return dd + "/" + mm + "/" + yy;
    case 3:
      return yy + "/" + mm + "/" + dd;
    case 4:
      return mm + "/" + dd + "/" + yyyy;
    case 5:
      return dd + "/" + mm + "/" + yyyy;
    case 6:
      return yyyy + "/" + mm + "/" + dd;
    default:
      return {};
  }
}

int32_t JulianDayNumber(int year, int month, int day) {
  if (month < 3) {
    year -= 1;
    month += 12;
  }
  return day + ((year % 100) * 1461) / 4 + ((year / 100) * 146097) / 4 +
         ((month - 3) * 153 + 2) / 5 + 1721119;
}

int WeekdayOf(uint32_t packed) {
  PackedDate d = UnpackDate(packed);
  // Day number 0 of the Julian count was a Monday.
  int weekday = (JulianDayNumber(d.Year, d.Month, d.Day) + 1) % 7;
  return weekday < 0 ? weekday + 7 : weekday;
}

int32_t PackedToUnix(uint32_t packed) {
  PackedDate d = UnpackDate(packed);
  // Wraps like the 32-bit field it is stored in; unsigned arithmetic keeps that defined.
  uint32_t days = static_cast<uint32_t>(JulianDayNumber(d.Year, d.Month, d.Day)) - 2440588u;
  uint32_t seconds =
      days * 86400u + static_cast<uint32_t>(d.Hour * 3600 + d.Minute * 60 + d.Second);
  return static_cast<int32_t>(seconds);
}

}  // namespace warden
