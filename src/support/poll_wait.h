#pragma once
// Waiting for descriptors until a deadline on the monotonic clock. Every wait of the
// program goes through here, so a wait cut short by a signal resumes with the time that
// is left (never ending early, never starting over), and what a termination signal does
// to a wait is decided in this one place.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace warden {

// Milliseconds on a clock that only moves forward (not the wall clock, which the sysop
// or NTP may set back).
int64_t MonotonicMs();

// A deadline that never comes: wait without limit.
inline constexpr int64_t NoDeadline = std::numeric_limits<int64_t>::max();

enum class WaitResult {
  Ready,     // a descriptor has an event (readable, hang-up or error: look at revents)
  TimedOut,  // the deadline came first
  Failed,    // poll itself failed (a bad argument, no memory); errno tells
  // A termination signal is pending: every wait returns at once, so the screen that runs
  // can end as its Escape would.
  Interrupted,
};

// Waits until one of `fds` has an event or MonotonicMs() reaches `deadlineMs`. With no
// descriptors it just waits out the time. A deadline already past looks once without
// waiting.
[[nodiscard]] WaitResult PollUntil(pollfd* fds, std::size_t count, int64_t deadlineMs);
// The same with a time-out from now in milliseconds; a negative one waits without limit.
[[nodiscard]] WaitResult PollFor(pollfd* fds, std::size_t count, int timeoutMs);
// Waits out `ms` milliseconds even while a termination is pending: for the short, bounded
// waits an ending screen needs (a node given time to read the end of a chat).
void WaitOutMs(int ms);
// Waits for one descriptor to become readable (or hung up, or in error).
[[nodiscard]] WaitResult WaitReadableUntil(int fd, int64_t deadlineMs);

}  // namespace warden
