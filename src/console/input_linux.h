#pragma once
// Keyboard: reads bytes from the input descriptor and hands them to the key decoder,
// which turns them into PC-style keys (one byte, or 0 followed by a scan code for
// extended keys). This object only reads, waits until the decoder's deadline, and queues
// what the decoder completes.
#include <cstdint>

#include "console/key_codes.h"
#include "console/key_decoder.h"
#include "support/poll_wait.h"

namespace warden {

class TInputLinux {
 public:
  // `inFd` is read for keys; `sizeFd` is asked for the window size (a terminal answers,
  // which makes byte 127 mean Backspace). Widgets borrow the one keyboard from the console.
  TInputLinux(int inFd, int sizeFd);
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

  // The terminal sends what is typed as UTF-8 (it shows UTF-8 too): characters are
  // decoded to their code page 437 bytes.
  void SetUTF8Mode(bool on) { P.Decoder.UTF8Mode = on; }
  bool UTF8Mode() const { return P.Decoder.UTF8Mode; }

  bool DelIsBackspace = false;
  // How long the rest of an escape sequence may take to arrive; a lone Escape key is
  // delivered after this time.
  int SequenceWindowMs = 10;
  bool InputOpen = true;

 private:
  bool RawAvailable() const { return P.RawRead < P.RawEnd; }
  // Waits for the descriptor until the deadline: the keyboard's one wait.
  WaitResult WaitReadable(int64_t deadlineMs);
  bool PollNow();
  // Reads what the descriptor has into the empty raw buffer; false when nothing came
  // (the input ended or failed, which clears InputOpen, or there was nothing after all).
  bool FillRaw();
  // Feeds bytes to the decoder until it is back between keys, waiting for the rest of
  // a sequence no longer than its window, then queues the keys it completed.
  void DecodeOneKey();

  // Bytes read from the descriptor and keys decoded from them but not yet handed out.
  struct PendingInput {
    uint8_t RawBuf[256] = {};
    int32_t RawRead = 0;
    int32_t RawEnd = 0;
    uint8_t Queue[20] = {};
    int32_t QueueWrite = 0;
    int32_t QueueRead = 0;
    TKeyDecoder Decoder;
  };
  PendingInput P;
  int InFd = 0;
};

}  // namespace warden
