#include "support/termination.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace warden {
namespace {

volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t saved_fd = -1;
termios saved_settings{};

void OnTerminate(int sig) { pending_signal = sig; }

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

}  // namespace

void InstallSignalHandlers() {
  struct sigaction term {};
  term.sa_handler = OnTerminate;
  sigemptyset(&term.sa_mask);
  term.sa_flags = 0;  // no SA_RESTART: the wait in progress must return
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &term, nullptr);

  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);

  // A vanished reader of a pipe or socket is a failed write, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
}

bool TerminationPending() { return pending_signal != 0; }

void HonourTermination() {
  int sig = pending_signal;
  if (sig != 0) std::exit(128 + sig);
}

void RememberTerminalSettings(int fd, const termios& settings) {
  saved_fd = -1;
  saved_settings = settings;
  saved_fd = fd;
}

void ForgetTerminalSettings() { saved_fd = -1; }

}  // namespace warden
