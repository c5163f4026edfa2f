#include "console/input_linux.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace warden {
namespace {

constexpr int32_t kRawSize = 256;
constexpr int32_t kQueueSize = 20;

}  // namespace

TInputLinux::TInputLinux(int inFd, int sizeFd) : InFd(inFd) {
  winsize size{};
  DelIsBackspace = ioctl(sizeFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
}

WaitResult TInputLinux::WaitReadable(int64_t deadlineMs) {
  // Hang-up, error and a bad descriptor count as ready too: the read that follows will
  // not block, and it is the read that finds out the input has gone.
  const WaitResult r = WaitReadableUntil(InFd, deadlineMs);
  if (r == WaitResult::Failed) InputOpen = false;
  return r;
}

bool TInputLinux::PollNow() {
  return WaitReadable(0) == WaitResult::Ready;
}

bool TInputLinux::KeyPressed() {
  return P.QueueRead != P.QueueWrite || RawAvailable() || PollNow();
}

bool TInputLinux::KeyWait(int ms) {
  if (P.QueueRead != P.QueueWrite || RawAvailable()) return true;
  const int64_t deadline = ms < 0 ? NoDeadline : MonotonicMs() + ms;
  return WaitReadable(deadline) == WaitResult::Ready;
}

bool TInputLinux::FillRaw() {
  if (!InputOpen) return false;
  for (;;) {
    // Only called once a wait found the descriptor ready, so this does not block, and a
    // signal cannot hold it up for long.
    const ssize_t n = read(InFd, P.RawBuf, kRawSize);
    if (n > 0) {
      P.RawRead = 0;
      P.RawEnd = static_cast<int32_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking descriptor with nothing after all is not a failure.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) InputOpen = false;
    // Nothing read although the descriptor is ready: the input has ended.
    if (n == 0 && PollNow()) InputOpen = false;
    return false;
  }
}

uint8_t TInputLinux::ReadKey() {
  if (P.QueueRead != P.QueueWrite) return PopKey();
  if (!InputOpen) return 0;
  if (!RawAvailable()) {
    const WaitResult r = WaitReadable(NoDeadline);
    // A termination signal reads as Escape: the screen waiting for a key ends as the
    // sysop's Escape would end it.
    if (r == WaitResult::Interrupted) return Key::Escape;
    if (r != WaitResult::Ready) return 0;
  }
  DecodeOneKey();
  return PopKey();
}

void TInputLinux::DecodeOneKey() {
  TKeyDecoder& decoder = P.Decoder;
  decoder.DelIsBackspace = DelIsBackspace;
  decoder.WindowMs = SequenceWindowMs;
  for (;;) {
    if (!RawAvailable()) {
      if (decoder.InSequence() && WaitReadable(decoder.NextDeadline()) != WaitResult::Ready) {
        // Nothing more within the window (or the wait failed): the sequence ends here.
        decoder.Finish();
        break;
      }
      if (!FillRaw()) {
        decoder.Finish();
        break;
      }
    }
    // A byte that is here already counts as in time, however long the caller took to
    // ask for it: only the wait above decides that a sequence ran out of time.
    int64_t now = MonotonicMs();
    if (decoder.InSequence() && now > decoder.NextDeadline()) now = decoder.NextDeadline();
    decoder.Feed(P.RawBuf[P.RawRead++], now);
    if (!decoder.InSequence()) break;
  }
  const std::string_view keys = decoder.Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto b = static_cast<uint8_t>(keys[i]);
    if (b == 0 && i + 1 < keys.size()) {
      PushExtKey(static_cast<uint8_t>(keys[++i]));
    } else {
      PushKey(b);
    }
  }
  decoder.ClearKeys();
}

void TInputLinux::PushKey(uint8_t b) {
  int32_t next = (P.QueueWrite + 1) % kQueueSize;
  if (next == P.QueueRead) return;
  P.Queue[P.QueueWrite] = b;
  P.QueueWrite = next;
}

void TInputLinux::PushExtKey(uint8_t scan) {
  // Both bytes or neither: a 0 without its scan code would turn the next key into one.
  int32_t used = (P.QueueWrite - P.QueueRead + kQueueSize) % kQueueSize;
  if (kQueueSize - 1 - used < 2) return;
  PushKey(0);
  PushKey(scan);
}

uint8_t TInputLinux::PopKey() {
  if (P.QueueRead == P.QueueWrite) return 0;
  uint8_t b = P.Queue[P.QueueRead];
  P.QueueRead = (P.QueueRead + 1) % kQueueSize;
  return b;
}

}  // namespace warden
