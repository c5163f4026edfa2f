#pragma once
// How the tools' servers stop: SIGTERM or SIGINT sets a flag that their loops look at
// between two waits (a wait it cuts short ends with EINTR), and SIGPIPE is ignored, so a
// peer that goes away shows as EPIPE instead of ending the tool.
#include <signal.h>

namespace warden {

inline volatile sig_atomic_t StopRequested = 0;

inline void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = [](int) { StopRequested = 1; };
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace warden
