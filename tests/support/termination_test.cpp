#include "support/termination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/poll_wait.h"

namespace warden {
namespace {

int exit_pipe = -1;

void ReportExitHandler() {
  ssize_t ignored = write(exit_pipe, "x", 1);
  (void)ignored;
}

// Waits as the program's loops do: poll with a time-out, honouring an interruption.
// `honourOnlyOnInterrupt` leaves out the check after a time-out, so a signal that came
// between two waits is noticed only through the next interruption.
[[noreturn]] void WaitingChild(int ready, bool honourOnlyOnInterrupt) {
  InstallSignalHandlers();
  std::atexit(ReportExitHandler);
  ssize_t ignored = write(ready, "r", 1);
  (void)ignored;
  for (int i = 0; i < 100; ++i) {
    int r = poll(nullptr, 0, 100);
    if (r < 0 && errno == EINTR) HonourTermination();
    if (!honourOnlyOnInterrupt) HonourTermination();
  }
  _exit(99);  // never asked to stop
}

struct ChildEnd {
  int Status = 0;
  std::string Reported;
};

// Forks `child` (given the write end of the report pipe), waits for its "r", sends `sig`.
template <typename Child>
ChildEnd RunAndSignal(Child child, int sig) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    exit_pipe = fds[1];
    child(fds[1]);
  }
  close(fds[1]);
  ChildEnd end;
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'r');
  if (sig != 0) kill(pid, sig);
  ssize_t n;
  while ((n = read(fds[0], &c, 1)) == 1) end.Reported += c;
  close(fds[0]);
  waitpid(pid, &end.Status, 0);
  return end;
}

// Real time (every TerminationTiming test): signals sent to a child in the middle of its
// waits.
TEST(TerminationTiming, SignalsEndEveryWaitAtOnceAndLeaveTheEndToTheProgram) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    auto child = [sig](int ready) {
      InstallSignalHandlers();
      std::atexit(ReportExitHandler);
      ssize_t ignored = write(ready, "r", 1);
      (void)ignored;
      const int64_t start = MonotonicMs();
      // The wait the signal cuts short, and one begun after it: both end at once.
      const WaitResult first = PollFor(nullptr, 0, 5000);
      const WaitResult second = PollFor(nullptr, 0, 5000);
      const bool prompt = MonotonicMs() - start < 1000;
      _exit(first == WaitResult::Interrupted && second == WaitResult::Interrupted && prompt &&
                    PendingSignal() == sig
                ? 0
                : 1);
    };
    ChildEnd end = RunAndSignal(child, sig);
    ASSERT_TRUE(WIFEXITED(end.Status)) << strsignal(sig);
    EXPECT_EQ(WEXITSTATUS(end.Status), 0) << strsignal(sig);
    EXPECT_EQ(end.Reported, "") << "no exit handler from inside a wait: " << strsignal(sig);
  }
}

TEST(TerminationTiming, ALoopThatNeverEndsByItselfStillEndsThroughTheExitHandler) {
  const int64_t start = MonotonicMs();
  ChildEnd end = RunAndSignal([](int ready) { WaitingChild(ready, false); }, SIGTERM);
  ASSERT_TRUE(WIFEXITED(end.Status));
  EXPECT_EQ(WEXITSTATUS(end.Status), 128 + SIGTERM);
  EXPECT_EQ(end.Reported, "x");
  EXPECT_GE(MonotonicMs() - start, TerminationGraceMs) << "the screens had their time first";
}

TEST(TerminationTiming, ResizeIsNoticedOnceAndEndsNothing) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallSignalHandlers();
    const bool before = TakeResizeNotice();
    raise(SIGWINCH);
    const bool first = TakeResizeNotice();
    const bool second = TakeResizeNotice();
    _exit(!before && first && !second && !TerminationPending() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminationTiming, ASignalBetweenWaitsIsStillHonoured) {
  // The signal is sent while the child does not wait; only the alarm's later interruption
  // can bring it to honour it.
  auto child = [](int ready) {
    InstallSignalHandlers();
    std::atexit(ReportExitHandler);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    ssize_t ignored = write(ready, "r", 1);
    (void)ignored;
    // Give the parent's kill time to arrive while blocked, then take it outside a wait.
    poll(nullptr, 0, 300);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    for (int i = 0; i < 50; ++i) {
      if (poll(nullptr, 0, 100) < 0 && errno == EINTR) HonourTermination();
    }
    _exit(99);
  };
  ChildEnd end = RunAndSignal(child, SIGTERM);
  ASSERT_TRUE(WIFEXITED(end.Status));
  EXPECT_EQ(WEXITSTATUS(end.Status), 128 + SIGTERM);
  EXPECT_EQ(end.Reported, "x");
}

TEST(TerminationTiming, NoSecondExitWhileExiting) {
  // An exit handler that waits (and so honours) after a signal must run to its end.
  auto child = [](int ready) {
    InstallSignalHandlers();
    std::atexit([] {
      NoteExitStarted();
      raise(SIGTERM);
      HonourTermination();
      ssize_t ignored = write(exit_pipe, "y", 1);
      (void)ignored;
    });
    ssize_t ignored = write(ready, "r", 1);
    (void)ignored;
    std::exit(3);
  };
  ChildEnd end = RunAndSignal(child, 0);
  ASSERT_TRUE(WIFEXITED(end.Status));
  EXPECT_EQ(WEXITSTATUS(end.Status), 3);
  EXPECT_EQ(end.Reported, "y");
}

TEST(TerminationTiming, CrashPutsTheTerminalBackAndStillDies) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  auto child = [slave](int ready) {
    InstallSignalHandlers();
    termios saved{};
    tcgetattr(slave, &saved);
    RememberTerminalSettings(slave, saved);
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    ssize_t ignored = write(ready, "r", 1);
    (void)ignored;
    raise(SIGSEGV);
    _exit(99);
  };
  ChildEnd end = RunAndSignal(child, 0);
  EXPECT_TRUE(WIFSIGNALED(end.Status));
  if (WIFSIGNALED(end.Status)) {
    EXPECT_EQ(WTERMSIG(end.Status), SIGSEGV);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace warden
