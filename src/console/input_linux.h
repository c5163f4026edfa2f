#pragma once
// Keyboard: reads bytes from the input descriptor and decodes them into PC-style keys
// (one byte, or 0 followed by a scan code for extended keys).
#include <cstdint>
#include <memory>

namespace warden {

// Scan codes of the extended keys (delivered after a 0 byte).
namespace Key {
inline constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                         PgDn = 81, Insert = 82, Delete = 83;
inline constexpr uint8_t F1 = 59, F10 = 68, F11 = 133, F12 = 134;
inline constexpr uint8_t AltX = 45, AltC = 46, AltK = 37;
inline constexpr uint8_t Enter = 13, Escape = 27, Backspace = 8, Tab = 9;
}  // namespace Key

class TInputLinux {
 public:
  // `inFd` is read for keys; `sizeFd` is asked for the window size (a terminal answers,
  // which makes byte 127 mean Backspace).
  // Widgets create their own keyboard objects with the defaults; tests point the
  // defaults at a pipe.
  explicit TInputLinux(int inFd = DefaultInputFd, int sizeFd = DefaultSizeFd);
  static inline int DefaultInputFd = 0;
  static inline int DefaultSizeFd = 1;
  virtual ~TInputLinux() = default;
  TInputLinux(const TInputLinux&) = delete;
  TInputLinux& operator=(const TInputLinux&) = delete;

  bool KeyPressed();
  bool KeyWait(int ms);
  uint8_t ReadKey();
  void PushKey(uint8_t b);
  void PushExtKey(uint8_t scan);
  uint8_t PopKey();
  int InputFd() const { return InFd; }

  bool DelIsBackspace = false;
  // How long the rest of an escape sequence may take to arrive; a lone Escape key is
  // delivered after this time.
  int SequenceWindowMs = 10;
  bool InputOpen = true;

 private:
  enum class State {
    AfterEsc,
    AfterCsi,
    AfterSs3,
    AfterCsiBracket,
    AfterCsi1,
    AfterCsi15,
    AfterCsi2,
    AfterCsi3,
    SkipOne,
    Finished
  };
  // What a decoded byte asks for; deciding it needs no I/O, doing it queues keys.
  enum class Action {
    None,
    Extended,        // 0, then `Code`
    Byte,            // the byte itself
    ByteThenEsc,     // the byte, then 27
    ByteBracketEsc,  // the byte, "[", then 27
    Mouse,           // three more bytes of a mouse report follow
  };
  struct Transition {
    State Next = State::Finished;
    Action Act = Action::None;
    uint8_t Code = 0;
  };
  static Transition Decide(State state, uint8_t b);
  // Scan code for a mouse report's button byte, 0 when it is no key.
  static uint8_t MouseKey(uint8_t button);

  bool RawAvailable() const { return P.RawCount > 0; }
  // 1 readable (or at end / in error, so a read will not block), 0 not within `ms`,
  // -1 the wait itself failed. A negative `ms` waits without limit.
  int WaitReadable(int ms);
  bool PollNow();
  bool ByteReadyWithin(int ms);
  // False when no byte could be had (input ended or failed).
  bool ReadRaw(uint8_t& b);
  void DecodeEscape();
  void ReadMouseReport();
  State Step(State state, uint8_t b);

  // Bytes read from the descriptor and keys decoded from them but not yet handed out.
  // Every keyboard object on the same descriptor shares them: a widget opens its own
  // keyboard, and keys the sysop typed ahead must reach it, not stay behind in the
  // object that happened to read them.
  struct PendingInput {
    uint8_t RawBuf[256] = {};
    int32_t RawCount = 0;
    int32_t RawWrite = 0;
    int32_t RawRead = 0;
    uint8_t Queue[20] = {};
    int32_t QueueWrite = 0;
    int32_t QueueRead = 0;
  };
  static std::shared_ptr<PendingInput> PendingFor(int fd);

  std::shared_ptr<PendingInput> Pending;
  PendingInput& P = *Pending;
  int InFd = 0;
};

}  // namespace warden
