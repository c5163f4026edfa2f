#pragma once
// Clock, timer and MS-DOS packed-date helpers.
// Timers are hundredths of a second from the start of the current clock hour.
#include <cstdint>
#include <string>

namespace warden {

void SleepMs(int ms);
int32_t TimerNow();
int32_t TimerStart(int32_t hundredths);
bool TimerExpired(int32_t timer);
int32_t SecondsToday();
uint32_t PackedNow();
// Layout 1 MM/DD/YY, 2 DD/MM/YY, 3 YY/MM/DD, 4 MM/DD/YYYY, 5 DD/MM/YYYY, 6 YYYY/MM/DD.
std::string PackedDateText(uint32_t packed, int layout);
int WeekdayOf(uint32_t packed);
int32_t JulianDayNumber(int year, int month, int day);
int32_t PackedToUnix(uint32_t packed);

// Field access of a packed date.
struct PackedDate {
  int Year, Month, Day, Hour, Minute, Second;
};
PackedDate UnpackDate(uint32_t packed);
uint32_t PackDate(const PackedDate& d);

}  // namespace warden
