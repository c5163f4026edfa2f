#include "console/input_linux.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string_view>

#include "support/termination.h"

namespace warden {
namespace {

constexpr int32_t kRawSize = 256;
constexpr int32_t kQueueSize = 20;
// How long the rest of an escape sequence may take to follow its first byte; past it a
// lone ESC is the Escape key.

// ALT + the key at position i of `kAltKeys` is scan code kAltCodes[i] (keyboard rows).
constexpr std::string_view kAltKeys = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
constexpr uint8_t kAltCodes[] = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31, 32,
                                 33,  34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49, 50,
                                 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131};
static_assert(sizeof(kAltCodes) == kAltKeys.size());

constexpr uint8_t kShiftF1 = 84, kShiftF3 = 86, kCtrlF1 = 94;
constexpr uint8_t kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137, kCtrlF12 = 138;

}  // namespace

std::shared_ptr<TInputLinux::PendingInput> TInputLinux::PendingFor(int fd) {
  // Entries of descriptors no keyboard uses any more expire with their last user.
  static std::map<int, std::weak_ptr<PendingInput>> shared;
  std::erase_if(shared, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<PendingInput>& slot = shared[fd];
  std::shared_ptr<PendingInput> pending = slot.lock();
  if (!pending) {
    pending = std::make_shared<PendingInput>();
    slot = pending;
  }
  return pending;
}

TInputLinux::TInputLinux(int inFd, int sizeFd) : Pending(PendingFor(inFd)), InFd(inFd) {
  winsize size{};
  DelIsBackspace = ioctl(sizeFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
}

int TInputLinux::WaitReadable(int ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  int timeout = ms;
  for (;;) {
    pollfd p{InFd, POLLIN, 0};
    int r = poll(&p, 1, timeout);
    // Hang-up, error and a bad descriptor count too: the read that follows will not
    // block, and it is the read that finds out the input has gone.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) {
      InputOpen = false;
      return -1;
    }
    HonourTermination();
    if (ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
  }
}

bool TInputLinux::PollNow() {
  return WaitReadable(0) > 0;
}

bool TInputLinux::ByteReadyWithin(int ms) {
  return RawAvailable() || (InputOpen && WaitReadable(ms) > 0);
}

bool TInputLinux::KeyPressed() {
  return P.QueueRead != P.QueueWrite || RawAvailable() || PollNow();
}

bool TInputLinux::KeyWait(int ms) {
  if (P.QueueRead != P.QueueWrite || RawAvailable()) return true;
  return WaitReadable(ms) > 0;
}

bool TInputLinux::ReadRaw(uint8_t& b) {
  if (P.RawCount == 0 && InputOpen) {
    for (;;) {
      ssize_t n = read(InFd, P.RawBuf + P.RawWrite, static_cast<size_t>(kRawSize - P.RawWrite));
      if (n > 0) {
        P.RawCount += static_cast<int32_t>(n);
        P.RawWrite = (P.RawWrite + static_cast<int32_t>(n)) % kRawSize;
        break;
      }
      if (n < 0 && errno == EINTR) {
        HonourTermination();
        continue;
      }
      // A non-blocking descriptor with nothing after all is not a failure.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) InputOpen = false;
      // Nothing read although the descriptor is ready: the input has ended.
      if (n == 0 && PollNow()) InputOpen = false;
      break;
    }
  }
  if (P.RawCount == 0) return false;
  b = P.RawBuf[P.RawRead];
  P.RawRead = (P.RawRead + 1) % kRawSize;
  --P.RawCount;
  return true;
}

uint8_t TInputLinux::ReadKey() {
  if (P.QueueRead != P.QueueWrite) return PopKey();
  if (!InputOpen) return 0;
  if (!RawAvailable() && !PollNow() && InputOpen) WaitReadable(-1);
  uint8_t b = 0;
  if (!ReadRaw(b)) return 0;
  if (b == 27) {
    DecodeEscape();
  } else if (b == 127) {
    if (DelIsBackspace) {
      PushKey(Key::Backspace);
    } else {
      PushExtKey(Key::Delete);
    }
  } else {
    PushKey(b);
  }
  return PopKey();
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

void TInputLinux::DecodeEscape() {
  State state = State::AfterEsc;
  // The window waits for input itself, not for KeyWait: keys already queued by this
  // sequence (PgUp before its closing "~") must not cut the window short.
  ByteReadyWithin(SequenceWindowMs);
  while (state != State::Finished && (RawAvailable() || PollNow())) {
    uint8_t b = 0;
    if (!ReadRaw(b)) break;
    state = Step(state, b);
    if (state != State::Finished) ByteReadyWithin(SequenceWindowMs);
  }
  if (state == State::AfterEsc) PushKey(Key::Escape);
}

TInputLinux::State TInputLinux::Step(State state, uint8_t b) {
  const Transition t = Decide(state, b);
  switch (t.Act) {
    case Action::None:
      break;
    case Action::Extended:
      PushExtKey(t.Code);
      break;
    case Action::Byte:
      PushKey(b);
      break;
    case Action::ByteThenEsc:
      PushKey(b);
      PushKey(Key::Escape);
      break;
    case Action::ByteBracketEsc:
      PushKey(b);
      PushKey('[');
      PushKey(Key::Escape);
      break;
    case Action::Mouse:
      ReadMouseReport();
      break;
  }
  return t.Next;
}

// The report's three bytes (button, column + 32, line + 32) normally come in the same
// write; a report cut short gives no key rather than waiting for bytes that belong to
// later keys.
void TInputLinux::ReadMouseReport() {
  uint8_t report[3] = {};
  for (uint8_t& b : report) {
    if (!ByteReadyWithin(SequenceWindowMs) || !ReadRaw(b)) return;
  }
  if (uint8_t scan = MouseKey(report[0]); scan != 0) PushExtKey(scan);
}

uint8_t TInputLinux::MouseKey(uint8_t button) {
  // Bits 0-2 and 6 hold the button; the modifier bits and the +32 offset are masked off.
  switch (button & 71) {
    case 64:
      return Key::Up;
    case 65:
      return Key::Down;
    default:
      return 0;
  }
}

TInputLinux::Transition TInputLinux::Decide(State state, uint8_t b) {
  using S = State;
  using A = Action;
  const auto ext = [](uint8_t code, S next = S::Finished) {
    return Transition{next, A::Extended, code};
  };
  const auto go = [](S next) { return Transition{next, A::None, 0}; };
  const Transition nothing{};

  // clang-format off
  switch (state) {
    case S::AfterEsc: {
      if (auto pos = kAltKeys.find(static_cast<char>(b)); pos != kAltKeys.npos) {
        return ext(kAltCodes[pos]);
      }
      if (b == '[') return go(S::AfterCsi);
      if (b == 'O') return go(S::AfterSs3);
      // ESC before a line feed is dropped.
      if (b == 10) return {S::Finished, A::Byte, 0};
      return {S::Finished, A::ByteThenEsc, 0};
    }

    case S::AfterCsi:
      switch (b) {
        case 'A': return ext(Key::Up);
        case 'B': return ext(Key::Down);
        case 'C': return ext(Key::Right);
        case 'D': return ext(Key::Left);
        case 'F': case 'K': return ext(Key::End);
        case 'G': case 'U': return ext(Key::PgDn);
        case 'H': return ext(Key::Home);
        case 'I': case 'V': return ext(Key::PgUp);
        case 'L': return ext(Key::Insert);
        case 'M': return {S::Finished, A::Mouse, 0};
        case 'W': return ext(Key::F11);
        case 'X': return ext(Key::F12);
        case 'Y': return ext(kShiftF1);
        case 'Z': return ext(kShiftF1 + 1);
        case 'i': return ext(kShiftF11);
        case 'j': return ext(kShiftF12);
        case 'u': return ext(kCtrlF11);
        case 'v': return ext(kCtrlF12);
        case '4': return ext(Key::End, S::SkipOne);
        case '5': return ext(Key::PgUp, S::SkipOne);
        case '6': return ext(Key::PgDn, S::SkipOne);
        case '1': return go(S::AfterCsi1);
        case '2': return go(S::AfterCsi2);
        case '3': return go(S::AfterCsi3);
        case '[': return go(S::AfterCsiBracket);
        default: break;
      }
      // F2-F8, Shift-F3 to Shift-F10, Ctrl-F1 to Ctrl-F10 run in letter order.
      if (b >= 'N' && b <= 'T') return ext(static_cast<uint8_t>(Key::F1 + 1 + (b - 'N')));
      if (b >= 'a' && b <= 'h') return ext(static_cast<uint8_t>(kShiftF3 + (b - 'a')));
      if (b >= 'k' && b <= 't') return ext(static_cast<uint8_t>(kCtrlF1 + (b - 'k')));
      return {S::Finished, A::ByteBracketEsc, 0};

    case S::AfterCsiBracket:
      if (b >= 'A' && b <= 'E') return ext(static_cast<uint8_t>(Key::F1 + (b - 'A')));
      return nothing;

    case S::AfterCsi1:
      switch (b) {
        case '~': return ext(Key::Home);
        case '5': return go(S::AfterCsi15);
        case '2': return ext(Key::F1 + 1, S::SkipOne);
        case '7': return ext(Key::F1 + 5, S::SkipOne);
        case '8': return ext(Key::F1 + 6, S::SkipOne);
        case '9': return ext(Key::F1 + 7, S::SkipOne);
        default: return go(S::SkipOne);
      }

    case S::AfterCsi15:
      return b == '~' ? ext(Key::F1 + 4) : nothing;

    case S::AfterCsi2:
      switch (b) {
        case '~': return ext(Key::Insert);
        case '0': return ext(Key::F1 + 8, S::SkipOne);
        case '1': return ext(Key::F10, S::SkipOne);
        case '3': return ext(Key::F11, S::SkipOne);
        case '4': return ext(Key::F12, S::SkipOne);
        case '5': return ext(kShiftF3, S::SkipOne);
        case '6': return ext(kShiftF3 + 1, S::SkipOne);
        case '8': return ext(kShiftF3 + 2, S::SkipOne);
        case '9': return ext(kShiftF3 + 3, S::SkipOne);
        default: return go(S::SkipOne);
      }

    case S::AfterCsi3:
      switch (b) {
        case '~': return ext(Key::Delete);
        case '1': return ext(kShiftF3 + 4, S::SkipOne);
        case '2': return ext(kShiftF3 + 5, S::SkipOne);
        case '3': return ext(kShiftF3 + 6, S::SkipOne);
        case '4': return ext(kShiftF3 + 7, S::SkipOne);
        default: return go(S::SkipOne);
      }

    case S::AfterSs3:
      switch (b) {
        case 'A': return ext(Key::Up);
        case 'B': return ext(Key::Down);
        case 'C': return ext(Key::Right);
        case 'D': return ext(Key::Left);
        case 'F': return ext(Key::End);
        case 'H': return ext(Key::Home);
        case 'P': case 'Q': case 'R': case 'S':
          return ext(static_cast<uint8_t>(Key::F1 + (b - 'P')));
        default: return nothing;
      }

    case S::SkipOne:
    case S::Finished:
      return nothing;
  }
  // clang-format on
  return nothing;
}

}  // namespace warden
