/*
 * Keeps received bytes in InBuf between InPos and InFill, and gathers outgoing bytes in OutBuf up
 * to OutCount. Reads drain the unread range through TakeInput, and Unread puts bytes back in front
 * of it. Buffered writes go from BufWriteChar to FlushBuffer, which hands them to the virtual
 * WriteBuf, so a subclass that overrides WriteBuf receives them too. QueueOutput uses the separate
 * Pending queue and leaves the sending to PumpOutput.
 */
#include "net/socket_base.h"

#include <algorithm>
#include <cstring>

namespace warden {

// Sizes below 1 become 1, because BufWriteChar stores its byte before it checks whether the buffer
// is full.
TSocketBase::TSocketBase(int32_t inSize, int32_t outSize)
    : InBuf(std::make_unique<uint8_t[]>(std::max<int32_t>(inSize, 1))),
      OutBuf(std::make_unique<uint8_t[]>(std::max<int32_t>(outSize, 1))),
      InSize(std::max<int32_t>(inSize, 1)),
      OutSize(std::max<int32_t>(outSize, 1)) {}

bool TSocketBase::WaitForData(int /*ms*/) {
  return InPos < InFill;
}

int32_t TSocketBase::WriteBuf(const uint8_t* /*data*/, int32_t len) {
  if (!Connected) return -1;
  return std::max<int32_t>(len, 0);
}

int32_t TSocketBase::ReadBuf(uint8_t* data, int32_t len) {
  // Buffered bytes are handed out even after Connected is cleared; -1 appears only once they are
  // used up.
  if (InPos < InFill) return TakeInput(data, len);
  return Connected ? 0 : -1;
}

void TSocketBase::BufWriteChar(uint8_t ch) {
  OutBuf[OutCount++] = ch;
  if (OutCount >= OutSize) FlushBuffer();
}

void TSocketBase::BufWriteStr(const std::string& text) {
  for (char c : text) BufWriteChar(static_cast<uint8_t>(c));
}

void TSocketBase::FlushBuffer() {
  if (OutCount > 0) (void)WriteBuf(OutBuf.get(), OutCount);
  // Unsent bytes are dropped: a dead connection must not grow the buffer.
  OutCount = 0;
}

int32_t TSocketBase::SendStr(const std::string& text) {
  return WriteBuf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

bool TSocketBase::OfferOutput(const std::string& text) {
  if (!Connected) return false;
  BufWriteStr(text);
  FlushBuffer();
  return Connected;
}

bool TSocketBase::QueueOutput(const std::string& wire) {
  // All or nothing: with a limit of 16384 and 16000 bytes waiting, 384 more fit and 385 are
  // refused. A negative limit counts as 0, since the cast would turn it into a huge size.
  if (Pending.size() + wire.size() > static_cast<size_t>(std::max(PendingLimit, 0))) return false;
  Pending += wire;
  PumpOutput();
  return Connected;
}

uint8_t TSocketBase::ReadChar() {
  uint8_t b = 0;
  (void)ReadBuf(&b, 1);
  return b;
}

void TSocketBase::Unread(const uint8_t* data, int32_t len) {
  if (len <= 0) return;
  // Room in front of InPos is reused: with InPos 5 and len 2, the bytes land at 3 and 4 and InPos
  // becomes 3.
  if (len <= InPos) {
    // The bytes may be the ones just handed out from this very buffer: memmove.
    InPos -= len;
    std::memmove(InBuf.get() + InPos, data, static_cast<size_t>(len));
    return;
  }
  const int32_t unread = std::max<int32_t>(InFill - InPos, 0);
  const int32_t need = unread + len;
  auto fresh = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(need, InSize)));
  std::memcpy(fresh.get(), data, static_cast<size_t>(len));
  if (unread > 0) {
    std::memcpy(fresh.get() + len, InBuf.get() + InPos, static_cast<size_t>(unread));
  }
  // The old buffer is released only after both copies, as data may point into it.
  InBuf = std::move(fresh);
  InSize = std::max(need, InSize);
  InPos = 0;
  InFill = need;
}

bool TSocketBase::FillInput() {
  if (InPos < InFill) return true;
  if (!Connected || !WaitForData(0)) return false;
  // A readable connection may still deliver nothing (telnet commands only, the end of
  // the stream): only a byte actually received counts, and it goes back at once.
  uint8_t b = 0;
  if (ReadBuf(&b, 1) != 1) return false;
  Unread(&b, 1);
  return true;
}

void TSocketBase::SendStatus(uint8_t level, uint8_t kind, const std::string& text) {
  if (StatusHook != nullptr) StatusHook(StatusOwner, this, level, kind, text, StatusData);
}

int32_t TSocketBase::TakeInput(uint8_t* data, int32_t len) {
  // A negative len yields 0 and leaves InPos alone.
  const int32_t count = std::clamp<int32_t>(InFill - InPos, 0, std::max<int32_t>(len, 0));
  if (count > 0) {
    std::memcpy(data, InBuf.get() + InPos, static_cast<size_t>(count));
    InPos += count;
  }
  return count;
}

}  // namespace warden
