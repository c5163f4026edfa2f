/*
 * Turns stop signals into descriptor reads: Open sets this up once, and Take then reads one signal
 * per call without waiting.
 */
#include "tarpon_sim/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace warden {

bool TStopSignals::Open(std::string& error) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  // Blocking comes before the descriptor exists, so a signal arriving in between stays pending for
  // Take.
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) {
    error = "cannot block signals";
    return false;
  }
  Signals.Reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!Signals.IsOpen()) {
    error = "cannot create the signal descriptor";
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

int TStopSignals::Take() {
  signalfd_siginfo info{};
  if (::read(Signals.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace warden
