#pragma once
// Builds a plausible call history: one HistoryDay per day, busier in the evening, at the
// weekend and in winter, growing slowly over the year, with day-to-day noise.
#include <cstdint>
#include <vector>

#include "bbs/records.h"

namespace warden {

struct CivilDate {
  int Year, Month, Day;
};

// Days are counted as Julian day numbers so that stepping over month and year ends is
// plain arithmetic.
int32_t CivilToDayNumber(const CivilDate& date);
CivilDate DayNumberToCivil(int32_t dayNumber);
// 0 = Sunday.
int DayNumberWeekday(int32_t dayNumber);

class THistoryMaker {
 public:
  explicit THistoryMaker(uint64_t seed);

  // `days` records in date order, the last one for `today`. Past days are stamped at
  // 23:59:58 (the BBS closes a day's record at midnight); today's record holds the hours
  // up to `hourNow` and is stamped hourNow:minuteNow.
  std::vector<HistoryDay> MakeHistory(const CivilDate& today, int days, int hourNow,
                                      int minuteNow) const;

  // One day; `hoursCovered` is the number of hours of the day (from midnight) that have
  // calls; `age` is how many days before the newest record the day lies.
  HistoryDay MakeDay(int32_t dayNumber, int hoursCovered, int age, int hour, int minute) const;

 private:
  uint64_t Seed;
  int BaseCalls;
};

}  // namespace warden
