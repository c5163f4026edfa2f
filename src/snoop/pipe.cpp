#include "snoop/pipe.h"

#include <utility>

#include "support/clock.h"
#include "support/termination.h"

namespace warden {

namespace {

// Longest pause between two open attempts; a directory watch usually ends it sooner,
// as soon as the node creates its FIFO.
constexpr int RetryPauseMs = 50;

}  // namespace

TPipe::TPipe(uint16_t number, std::string prefix) : PipeNumber(number), Prefix(std::move(prefix)) {}

TPipe::~TPipe() {
  Close();
}

std::string TPipe::PipeName() const {
  return Prefix + std::to_string(PipeNumber);
}

bool TPipe::Connect(int32_t timeout) {
  Client = true;
  Close();
  const std::string name = PipeName();
  const int32_t timer = TimerStart(timeout, Clock);
  WatchDirectory(name);
  for (;;) {
    Connected = OpenFifo(name);
    // A termination signal gives up the wait, as its end does.
    if (Connected || TimerExpired(timer, Clock) || TerminationPending()) break;
    WaitForCreation(RetryPauseMs);
  }
  StopWatching();
  return Connected;
}

bool TPipe::WaitForData(int ms) const {
  return WaitReadable(ms);
}

int32_t TPipe::ReadSome(uint8_t* buffer, int32_t max) {
  if (!Connected) return 0;
  const int32_t count = ReadHandle(buffer, max);
  if (count < 0) Close();
  return count;
}

void TPipe::Close() {
  CloseHandle();
  Connected = false;
}

}  // namespace warden
