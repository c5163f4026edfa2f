/*
 * Generates day records from a seed. The constructor draws the base level of calls, MakeHistory
 * walks from the oldest day to today, and MakeDay scales the base by age, weekday, month and
 * noise, spreads the calls over the hours and derives the other counts from their total. MakeDay
 * changes no member, so days can be made in any order with the same result.
 */
#include "tarpon_sim/history_maker.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "support/clock.h"
#include "tarpon_sim/sim_random.h"

namespace warden {

namespace {

// Indexed by DayNumberWeekday, so the first entry is Sunday.
constexpr std::array<double, 7> WeekdayFactor = {1.25, 0.9, 0.85, 0.9, 0.95, 1.1, 1.3};
// Indexed by the month from 1 to 12; entry 0 is a filler.
constexpr std::array<double, 13> MonthFactor = {0,    1.15, 1.1,  1.0,  0.95, 0.9, 0.8,
                                                0.75, 0.8,  0.95, 1.05, 1.1,  1.2};
// Relative weight of each hour of the day: quiet before dawn, busiest late evening.
constexpr std::array<int, 24> HourWeight = {5, 3, 2, 1, 1, 1, 2, 3,  4,  4,  4,  5,
                                            6, 5, 5, 6, 7, 8, 9, 10, 11, 11, 10, 8};

// Clamped before the cast, which would otherwise wrap large values.
uint16_t Count16(double value) {
  return static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

}  // namespace

int32_t CivilToDayNumber(const CivilDate& date) {
  return JulianDayNumber(date.Year, date.Month, date.Day);
}

CivilDate DayNumberToCivil(int32_t dayNumber) {
  // Days since 1970-01-01, then the era-based civil conversion.
  int64_t z = static_cast<int64_t>(dayNumber) - 2440588 + 719468;
  // Division truncates toward zero; the shift by 146096 makes it round down for negative z.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year: mp 10 and 11
  // are January and February of the next civil year. Day 2440588 gives era 4, yoe 369, doy 306 and
  // mp 10, hence 1970-01-01.
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

// Day 2440588 (1970-01-01) gives 2440589 % 7 = 4, a Thursday.
int DayNumberWeekday(int32_t dayNumber) {
  return static_cast<int>((dayNumber + 1) % 7);
}

THistoryMaker::THistoryMaker(uint64_t seed) : Seed(seed) {
  TSimRandom random(seed);
  BaseCalls = random.Range(35, 80);
}

HistoryDay THistoryMaker::MakeDay(int32_t dayNumber, int hoursCovered, int age, int hour,
                                  int minute) const {
  // Each day draws from its own stream, so a day's figures do not depend on how long the
  // history is.
  TSimRandom random(Seed ^ (static_cast<uint64_t>(dayNumber) * 0xD1B54A32D192ED03ull));
  CivilDate date = DayNumberToCivil(dayNumber);
  // Falls from 1.1 for today to 1.1 - 0.365 = 0.735 at 730 days, and stays there for older days.
  double growth = 1.1 - std::min(age, 730) * 0.0005;
  double expected = BaseCalls * growth * WeekdayFactor[DayNumberWeekday(dayNumber)] *
                    MonthFactor[date.Month] * random.Real(0.7, 1.3);

  int weightAll = 0, weightCovered = 0;
  for (int h = 0; h < 24; ++h) {
    weightAll += HourWeight[h];
    if (h < hoursCovered) weightCovered += HourWeight[h];
  }
  // The weights add up to 131. With 13 hours covered they reach 41, so an expected 131 calls
  // become 41. With no hour covered there are no calls, and the draw below is not reached.
  int calls = static_cast<int>(std::lround(expected * weightCovered / weightAll));

  std::array<int, 24> perHour{};
  for (int c = 0; c < calls; ++c) {
    // A weighted draw: pick 9 loses 5 and 3, and the remaining 1 is below the weight 2 of hour 2.
    // Staying below weightCovered keeps h within the covered hours.
    int pick = random.Range(0, weightCovered - 1);
    int h = 0;
    while (pick >= HourWeight[h]) pick -= HourWeight[h++];
    if (perHour[h] < 255) ++perHour[h];
  }

  HistoryDay day;
  uint8_t* b = day.Bytes.data();
  int32_t total = 0;
  for (int h = 0; h < 24; ++h) {
    b[HistoryDay::OffHourCalls + h] = static_cast<uint8_t>(perHour[h]);
    // Summed from the capped hours rather than taken from calls, so the total matches the hour
    // bytes.
    total += perHour[h];
  }
  PutU32(b + HistoryDay::OffDate, PackDate({date.Year, date.Month, date.Day, hour, minute,
                                            hour == 23 && minute == 59 ? 58 : 0}));
  PutU32(b + HistoryDay::OffCalls, static_cast<uint32_t>(total));
  PutU16(b + HistoryDay::OffEmails, Count16(total * random.Real(0.08, 0.2)));
  PutU16(b + HistoryDay::OffMsgPosts, Count16(total * random.Real(0.25, 0.6)));
  PutU16(b + HistoryDay::OffDownloads, Count16(total * random.Real(0.4, 0.9)));
  PutU16(b + HistoryDay::OffUploads, Count16(total * random.Real(0.03, 0.12)));
  PutU16(b + HistoryDay::OffNewUsers, Count16(total * random.Real(0.0, 0.06)));
  return day;
}

std::vector<HistoryDay> THistoryMaker::MakeHistory(const CivilDate& today, int days, int hourNow,
                                                   int minuteNow) const {
  std::vector<HistoryDay> history;
  if (days <= 0) return history;
  history.reserve(static_cast<std::size_t>(days));
  int32_t last = CivilToDayNumber(today);
  for (int age = days - 1; age >= 0; --age) {
    // The current hour counts as covered, hence hourNow + 1.
    if (age == 0)
      history.push_back(MakeDay(last, hourNow + 1, 0, hourNow, minuteNow));
    else
      history.push_back(MakeDay(last - age, 24, age, 23, 59));
  }
  return history;
}

}  // namespace warden
