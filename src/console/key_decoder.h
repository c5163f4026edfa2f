#pragma once
// TKeyDecoder: turns the bytes a terminal sends into PC-style keys (one byte, or 0 and a
// scan code for an extended key). It does no I/O and reads no clock: each byte comes with
// the time it arrived, and the decoder answers when the sequence in progress runs out of
// time, so the keyboard object decides how long to wait and tests decide what time it is.
//
//   decoder.Feed(byte, nowMs);                       // as bytes arrive
//   if (nothing arrived by decoder.NextDeadline()) decoder.Expire(thatTime);
//   use decoder.Keys(); decoder.ClearKeys();
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/poll_wait.h"

namespace warden {

class TKeyDecoder {
 public:
  // Byte 127 is Backspace (8) rather than Delete (0, 83).
  bool DelIsBackspace = false;
  // The terminal sends UTF-8: a typed character is decoded and delivered as its code
  // page 437 byte, or not at all when code page 437 has none for it.
  bool UTF8Mode = false;
  // How long each further byte of a sequence may take; a lone ESC is the Escape key
  // once this has passed.
  int WindowMs = 10;

  // Decodes one byte that arrived at `nowMs`. A byte later than the deadline of the
  // sequence in progress ends that sequence first and starts afresh; a byte at the
  // deadline is still in time.
  void Feed(uint8_t b, int64_t nowMs);
  // Ends the sequence in progress when `nowMs` has reached its deadline: a lone ESC
  // becomes the Escape key, a sequence cut short gives nothing.
  void Expire(int64_t nowMs);
  // Ends the sequence in progress whatever the time (the input has ended).
  void Finish();
  // When the sequence in progress runs out of time; NoDeadline when none is.
  int64_t NextDeadline() const;
  bool InSequence() const { return Now != State::Ground; }

  // Keys completed and not yet cleared, oldest first, as ReadKey hands them out. An
  // extended key is always both of its bytes; keys that find no room are dropped whole.
  std::string_view Keys() const { return {Out, OutCount}; }
  void ClearKeys() { OutCount = 0; }

 private:
  enum class State { Ground, Escape, Csi, CsiBracket, Ss3, Mouse, Utf8 };

  void FeedGround(uint8_t b, int64_t nowMs);
  void FeedEscape(uint8_t b, int64_t nowMs);
  void FeedCsi(uint8_t b, int64_t nowMs);
  void FeedUtf8(uint8_t b, int64_t nowMs);
  // Starts a UTF-8 character at lead byte `b`; false when `b` cannot start one.
  bool StartUtf8(uint8_t b, int64_t nowMs);
  void EndUtf8();
  void DispatchCsi(uint8_t final);
  void Enter(State next, int64_t nowMs);
  void Key(uint8_t b);
  void Ext(uint8_t scan);

  State Now = State::Ground;
  int64_t Deadline = 0;

  // Parameter and intermediate bytes of a CSI sequence. Keys carry a few; anything
  // longer is no key, so the rest is only counted.
  static constexpr std::size_t kMaxParams = 16;
  char Params[kMaxParams] = {};
  std::size_t ParamCount = 0;
  bool ParamsOverflow = false;
  bool HasIntermediate = false;

  uint8_t Mouse[3] = {};
  int MouseCount = 0;

  uint32_t CodePoint = 0;
  int Utf8Left = 0;        // continuation bytes still to come
  int Utf8Total = 0;       // bytes of the whole character
  bool EscBefore = false;  // an ESC came just before the character (ALT + the key)

  // A Feed completes at most a handful of bytes; this holds several Feeds' worth.
  static constexpr std::size_t kOutSize = 32;
  char Out[kOutSize] = {};
  std::size_t OutCount = 0;
};

}  // namespace warden
