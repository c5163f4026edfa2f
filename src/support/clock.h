#pragma once
// Clock, timer and MS-DOS packed-date helpers.
// Timers are hundredths of a second from the start of the current clock hour.
#include <cstdint>
#include <string>

namespace warden {

// A reading of the local wall clock, to hundredths of a second.
struct ClockReading {
  int Year, Month, Day, Hour, Minute, Second, Hundredths;
};
// The system's local time.
ClockReading SystemClock();
// Where the timer and date helpers take the time from. Whatever reads the time holds one,
// the system's clock unless it was handed another (a test standing at an hour's end, or on
// a given day).
using ClockSource = ClockReading (*)();

// Returns after ms milliseconds (negative counts as 0). A termination signal that
// interrupts the wait is honoured; otherwise the remaining time is waited out.
void SleepMs(int ms);
int32_t TimerNow(ClockSource clock = SystemClock);
int32_t TimerStart(int32_t hundredths, ClockSource clock = SystemClock);
bool TimerExpired(int32_t timer, ClockSource clock = SystemClock);
int32_t SecondsToday(ClockSource clock = SystemClock);
uint32_t PackedNow(ClockSource clock = SystemClock);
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
