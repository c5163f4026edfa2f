#include "support/termination.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace warden {
namespace {

volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t exit_started = 0;
volatile sig_atomic_t saved_fd = -1;
volatile sig_atomic_t resized = 0;
termios saved_settings{};

constexpr unsigned RenudgeSeconds = 1;

void OnTerminate(int sig) {
  pending_signal = sig;
  if (exit_started == 0) alarm(RenudgeSeconds);
}

// Only interrupts the wait in progress; keeps doing so while a termination is pending.
void OnAlarm(int) {
  if (pending_signal != 0 && exit_started == 0) alarm(RenudgeSeconds);
}

void OnResize(int) {
  resized = 1;
}

void OnCrash(int sig) {
  if (saved_fd >= 0) {
    tcsetattr(saved_fd, TCSANOW, &saved_settings);
    static const char reset[] = "\x1b[0m\x1b[r\r\n";
    ssize_t ignored = write(saved_fd, reset, sizeof(reset) - 1);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // No SA_RESTART: the wait in progress must return.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) Install(sig, OnTerminate, 0);
  Install(SIGALRM, OnAlarm, 0);
  Install(SIGWINCH, OnResize, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(sig, OnCrash, SA_RESETHAND);
  // A vanished reader of a pipe or socket is a failed write, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
}

bool TakeResizeNotice() {
  if (resized == 0) return false;
  resized = 0;
  return true;
}

bool TerminationPending() {
  return pending_signal != 0;
}

int PendingSignal() {
  return pending_signal;
}

void HonourTermination() {
  int sig = pending_signal;
  if (sig == 0 || exit_started != 0) return;
  // Only ever read and set outside the signal handlers.
  static int64_t first_seen_ms = -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (first_seen_ms < 0) first_seen_ms = now_ms;
  if (now_ms - first_seen_ms < TerminationGraceMs) return;
  exit_started = 1;
  alarm(0);
  std::exit(128 + sig);
}

void NoteExitStarted() {
  exit_started = 1;
  alarm(0);
}

void RememberTerminalSettings(int fd, const termios& settings) {
  saved_fd = -1;
  saved_settings = settings;
  saved_fd = fd;
}

void ForgetTerminalSettings() {
  saved_fd = -1;
}

}  // namespace warden
