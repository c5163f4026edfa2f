#include "support/poll_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

namespace warden {
namespace {

struct Pipe {
  int Read = -1, Write = -1;
  Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) == 0) {
      Read = fds[0];
      Write = fds[1];
    }
  }
  ~Pipe() {
    if (Read >= 0) close(Read);
    if (Write >= 0) close(Write);
  }
};

void IgnoreAlarm(int) {}

// Real time (every PollWaitTimingTest): the waits themselves are what is tested.
TEST(PollWaitTimingTest, ReadyAndTimedOutAreTold) {
  Pipe p;
  ASSERT_GE(p.Read, 0);
  const int64_t start = MonotonicMs();
  EXPECT_EQ(WaitReadableUntil(p.Read, start + 30), WaitResult::TimedOut);
  EXPECT_GE(MonotonicMs(), start + 30);
  // A deadline already past looks once and does not wait.
  EXPECT_EQ(WaitReadableUntil(p.Read, 0), WaitResult::TimedOut);

  ASSERT_EQ(write(p.Write, "x", 1), 1);
  EXPECT_EQ(WaitReadableUntil(p.Read, NoDeadline), WaitResult::Ready);
  pollfd fd{p.Read, POLLIN, 0};
  EXPECT_EQ(PollFor(&fd, 1, 0), WaitResult::Ready);
  EXPECT_TRUE(fd.revents & POLLIN);

  // A hang-up is an event too: the reader finds the end by reading.
  char c = 0;
  ASSERT_EQ(read(p.Read, &c, 1), 1);
  close(p.Write);
  p.Write = -1;
  EXPECT_EQ(WaitReadableUntil(p.Read, NoDeadline), WaitResult::Ready);
}

// A signal cuts the poll short; the wait goes on with the time left and ends no earlier
// than its deadline.
TEST(PollWaitTimingTest, AnInterruptedWaitRunsToItsDeadline) {
  struct sigaction quiet {};
  quiet.sa_handler = IgnoreAlarm;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no restart: poll returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &previous), 0);
  itimerval alarm{};
  alarm.it_value.tv_usec = 20000;
  alarm.it_interval.tv_usec = 20000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &alarm, nullptr), 0);

  Pipe p;
  const int64_t start = MonotonicMs();
  const WaitResult r = WaitReadableUntil(p.Read, start + 120);
  const int64_t end = MonotonicMs();
  const int64_t slept = PollFor(nullptr, 0, 70) == WaitResult::TimedOut ? MonotonicMs() - end : -1;

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(r, WaitResult::TimedOut);
  EXPECT_GE(end, start + 120);
  EXPECT_GE(slept, 70);
}

}  // namespace
}  // namespace warden
