#pragma once
// An in-memory connection for the ZModem engine: bytes queued with Feed reach the engine
// through the socket's input buffer in chunks of ChunkSize, everything the engine sends
// is kept in Written, and when the engine waits on an empty input OnIdle may play the
// peer's part by reading Written and feeding its answer. Time is Clock, in milliseconds:
// a wait with nothing to read answers at once and moves the clock on by the time it was
// to wait, so a silent peer shows up as a time-out without any real time passing.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/socket_base.h"

namespace warden::test {

class TMemorySocket : public TSocketBase {
 public:
  TMemorySocket() : TSocketBase(16384, 16384) {}

  void Feed(const std::string& bytes) { Pending += bytes; }

  bool WaitForData(int ms) override {
    if (InPos < InFill) return true;
    if (Pending.size() == PendingPos && HangUpWhenDrained) Connected = false;
    if (Pending.size() == PendingPos && OnIdle && Connected) OnIdle(*this);
    if (Pending.size() == PendingPos) {
      Clock += ms > 0 ? ms : 0;
      if (ms > 0) ++Waits;
      return false;
    }
    const std::size_t n =
        std::min<std::size_t>({Pending.size() - PendingPos, ChunkSize, std::size_t(InSize)});
    std::memcpy(InBuf.get(), Pending.data() + PendingPos, n);
    PendingPos += n;
    if (PendingPos == Pending.size()) {
      Pending.clear();
      PendingPos = 0;
    }
    InPos = 0;
    InFill = static_cast<int32_t>(n);
    return true;
  }

  int32_t ReadBuf(uint8_t* data, int32_t len) override {
    if (InPos >= InFill && !WaitForData(0)) return Connected ? 0 : -1;
    return TakeInput(data, len);
  }

  int32_t WriteBuf(const uint8_t* data, int32_t len) override {
    if (!Connected) return -1;
    Written.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    WriteSizes.push_back(static_cast<std::size_t>(len));
    return len;
  }

  // Everything queued but not yet taken by the engine.
  std::size_t Unread() const { return Pending.size() - PendingPos + (InFill - InPos); }

  std::string Pending;
  std::size_t PendingPos = 0;
  std::size_t ChunkSize = 4096;
  std::string Written;
  // The length of every write, in order.
  std::vector<std::size_t> WriteSizes;
  std::function<void(TMemorySocket&)> OnIdle;
  // The time the engine is given (its NowProc reads it), and the waits for some time
  // that found nothing (the engine's sleeps).
  int64_t Clock = 0;
  int Waits = 0;
  // The link drops once everything queued has been read.
  bool HangUpWhenDrained = false;
};

// Gives an engine the socket's clock: the time it is told, and the time that passes while
// it lets bytes gather without looking.
template <typename Engine>
void UseSocketClock(Engine& z, TMemorySocket& s) {
  z.NowProc = [&s] { return s.Clock; };
  z.SleepProc = [&s](int ms) { s.Clock += ms > 0 ? ms : 0; };
}

}  // namespace warden::test
