#pragma once
// The signals that end a simulator run (TERM, INT, HUP), taken as a readable descriptor so
// the poll loop sees them between two events instead of being cut short in the middle.
#include <string>

#include "support/unique_fd.h"

namespace warden {

class TStopSignals {
 public:
  // Blocks the stop signals and opens the descriptor that reports them; also ignores SIGPIPE,
  // so a peer that goes away shows up as EPIPE instead of killing the process. False with
  // `error` set when either step fails.
  bool Open(std::string& error);
  int Fd() const { return Signals.Get(); }
  // The number of the signal that came, or 0 when none could be read.
  int Take();

 private:
  TUniqueFd Signals;
};

}  // namespace warden
