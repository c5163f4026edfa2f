#include "support/poll_wait.h"

#include <time.h>

#include <cerrno>

#include "support/termination.h"

namespace warden {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNoDeadlineNs = std::numeric_limits<int64_t>::max();

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Deadlines are kept in nanoseconds and the time left rounded up to whole milliseconds
// for poll, so an interrupted wait never ends a fraction early.
WaitResult PollUntilNs(pollfd* fds, std::size_t count, int64_t deadlineNs) {
  for (;;) {
    if (TerminationPending()) {
      // A loop that goes on waiting regardless ends the process after the grace time.
      HonourTermination();
      return WaitResult::Interrupted;
    }
    int timeout = -1;
    if (deadlineNs != kNoDeadlineNs) {
      const int64_t left = deadlineNs - MonotonicNs();
      const int64_t leftMs = left <= 0 ? 0 : (left + kNsPerMs - 1) / kNsPerMs;
      timeout = leftMs > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                         : static_cast<int>(leftMs);
    }
    const int r = poll(fds, static_cast<nfds_t>(count), timeout);
    if (r > 0) return WaitResult::Ready;
    if (r == 0) {
      // poll may wake a little before the time it was given; the deadline decides.
      if (timeout == 0 || MonotonicNs() >= deadlineNs) return WaitResult::TimedOut;
      continue;
    }
    if (errno != EINTR) return WaitResult::Failed;
  }
}

}  // namespace

int64_t MonotonicMs() {
  return MonotonicNs() / kNsPerMs;
}

WaitResult PollUntil(pollfd* fds, std::size_t count, int64_t deadlineMs) {
  // MonotonicMs() reaches deadlineMs exactly when the nanosecond clock reaches this.
  int64_t deadlineNs = 0;
  if (deadlineMs >= kNoDeadlineNs / kNsPerMs) {
    deadlineNs = kNoDeadlineNs;
  } else if (deadlineMs > 0) {
    deadlineNs = deadlineMs * kNsPerMs;
  }
  return PollUntilNs(fds, count, deadlineNs);
}

WaitResult PollFor(pollfd* fds, std::size_t count, int timeoutMs) {
  if (timeoutMs < 0) return PollUntilNs(fds, count, kNoDeadlineNs);
  return PollUntilNs(fds, count, MonotonicNs() + static_cast<int64_t>(timeoutMs) * kNsPerMs);
}

void WaitOutMs(int ms) {
  const int64_t deadlineNs = MonotonicNs() + static_cast<int64_t>(ms) * kNsPerMs;
  for (int64_t left = deadlineNs - MonotonicNs(); left > 0; left = deadlineNs - MonotonicNs())
    (void)poll(nullptr, 0, static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
}

WaitResult WaitReadableUntil(int fd, int64_t deadlineMs) {
  pollfd p{fd, POLLIN, 0};
  return PollUntil(&p, 1, deadlineMs);
}

}  // namespace warden
