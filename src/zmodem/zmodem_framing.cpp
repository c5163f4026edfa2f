// The byte layer of TZModem: building, escaping, check-summing and reading headers and
// data subpackets.
#include <algorithm>
#include <array>
#include <cstring>

#include "support/clock.h"
#include "zmodem/zmodem.h"
#include "zmodem/zmodem_crc.h"
#include "zmodem/zmodem_scan.h"

namespace warden {
namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// The bytes that always go out escaped, whatever the previous byte was.
constexpr bool AlwaysEscaped(uint8_t b) {
  return b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93 ||
         b == 0xFF;
}

// Whether b is sent escaped after the wire byte last: the escaper's rules in order.
inline bool MustEscape(uint8_t b, uint8_t last, bool controls) {
  if (controls && (b & 0x60) == 0) return true;
  if ((b & 0x11) == 0) return false;
  if (AlwaysEscaped(b)) return true;
  // A carriage return never follows the character 0x40 on the wire ("@" CR is a
  // modem's escape-to-command pattern).
  return (b & 0x7F) == 0x0D && (last & 0x7F) == 0x40;
}

inline uint8_t EscapedForm(uint8_t b) {
  return b == 0xFF ? ZRUB1 : static_cast<uint8_t>(b ^ 0x40);
}

// The data byte the byte after a ZDLE stands for (not a CAN or a subpacket end).
inline uint8_t PlainForm(uint8_t e) {
  return e == ZRUB0 ? 0x7F : e == ZRUB1 ? 0xFF : static_cast<uint8_t>(e ^ 0x40);
}

constexpr bool IsFlowControl(uint8_t b) {
  return b == XON || b == XOFF || b == (XON | 0x80) || b == (XOFF | 0x80);
}

}  // namespace

bool TZModem::ByteWaiting() {
  // Never waits: the driver waits, until input or the next deadline.
  return Socket.FillInput();
}

uint8_t TZModem::NextByte() {
  if (Socket.InPos < Socket.InFill) return Socket.InBuf[Socket.InPos++];
  return ByteWaiting() ? Socket.InBuf[Socket.InPos++] : 0;
}

void TZModem::PurgeInput() {
  Socket.InPos = 0;
  Socket.InFill = 0;
}

// ---- check sums

void TZModem::UpdateCrc(uint8_t b) {
  if (Crc32Now) {
    Crc = Crc32Update(Crc, b);
  } else {
    Crc = Crc16Update(static_cast<uint16_t>(Crc), b);
  }
}

void TZModem::UpdateCrcBlock(const uint8_t* data, std::size_t length) {
  if (Crc32Now) {
    Crc = Crc32Block(Crc, data, length);
  } else {
    Crc = Crc16Block(static_cast<uint16_t>(Crc), data, length);
  }
}

void TZModem::SendCrc() {
  if (Crc32Now) {
    const uint32_t value = ~Crc;
    for (int i = 0; i < 4; ++i) SendEscapedByte(static_cast<uint8_t>(value >> (8 * i)));
  } else {
    UpdateCrc(0);
    UpdateCrc(0);
    SendEscapedByte(static_cast<uint8_t>(Crc >> 8));
    SendEscapedByte(static_cast<uint8_t>(Crc));
  }
}

bool TZModem::CheckCrc() {
  if (Crc32Now) return Crc == 0xDEBB20E3u;
  UpdateCrc(0);
  UpdateCrc(0);
  return (Crc & 0xFFFF) == 0;
}

void TZModem::StartCrc(bool crc32) {
  Crc32Now = crc32;
  Crc = crc32 ? 0xFFFFFFFFu : 0;
}

// ---- writing

void TZModem::SendEscapedByte(uint8_t b) {
  if (MustEscape(b, LastWireByte, EscapeControls)) {
    Socket.BufWriteChar(ZDLE);
    b = EscapedForm(b);
  }
  Socket.BufWriteChar(b);
  LastWireByte = b;
}

void TZModem::WriteHexByte(uint8_t b) {
  Socket.BufWriteChar(static_cast<uint8_t>(HexDigits[b >> 4]));
  Socket.BufWriteChar(static_cast<uint8_t>(HexDigits[b & 15]));
}

void TZModem::SendHexHeader(uint8_t type) {
  const bool kept = Crc32Now;
  Crc32Now = false;
  Crc = 0;
  Status = PsOk;
  Socket.BufWriteChar(ZPAD);
  Socket.BufWriteChar(ZPAD);
  Socket.BufWriteChar(ZDLE);
  Socket.BufWriteChar(ZHEX);
  WriteHexByte(type);
  UpdateCrc(type);
  for (uint8_t b : TxHdr) {
    WriteHexByte(b);
    UpdateCrc(b);
  }
  UpdateCrc(0);
  UpdateCrc(0);
  WriteHexByte(static_cast<uint8_t>(Crc >> 8));
  WriteHexByte(static_cast<uint8_t>(Crc));
  Socket.BufWriteChar(0x0D);
  Socket.BufWriteChar(0x8A);
  if (type != ZFIN && type != ZACK) Socket.BufWriteChar(XON);
  LastFrameType = type;
  if (TraceProc) TraceProc(*this, ZTrace::HeaderSent, type, HeaderPosition(TxHdr));
  Crc32Now = kept;
  Socket.FlushBuffer();
}

void TZModem::SendBinaryHeader(uint8_t type) {
  Crc32Now = Crc32Agreed;
  Socket.BufWriteChar(ZPAD);
  Socket.BufWriteChar(ZDLE);
  StartCrc(Crc32Agreed);
  SendEscapedByte(Crc32Agreed ? ZBIN32 : ZBIN);
  SendEscapedByte(type);
  UpdateCrc(type);
  for (uint8_t b : TxHdr) {
    SendEscapedByte(b);
    UpdateCrc(b);
  }
  SendCrc();
  LastFrameType = type;
  if (TraceProc) TraceProc(*this, ZTrace::HeaderSent, type, HeaderPosition(TxHdr));
}

// What the escaper does with each byte value, without and with escape controls: 0 sent
// plain, 1 always escaped, 2 escaped only after the wire byte 0x40 or 0xC0 (a CR).
using EscapeTable = std::array<uint8_t, 256>;

static constexpr EscapeTable MakeEscapeTable(bool controls) {
  EscapeTable t{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = static_cast<uint8_t>(i);
    // The rules in the order they apply, though two give the same answer.
    if (controls && (b & 0x60) == 0) {  // NOLINT(bugprone-branch-clone)
      t[i] = 1;
    } else if ((b & 0x11) == 0) {
      t[i] = 0;
    } else if (AlwaysEscaped(b)) {
      t[i] = 1;
    } else {
      t[i] = (b & 0x7F) == 0x0D ? 2 : 0;
    }
  }
  return t;
}

static constexpr EscapeTable EscapePlain = MakeEscapeTable(false);
static constexpr EscapeTable EscapeControlsTable = MakeEscapeTable(true);

void TZModem::EncodeBlock(const uint8_t* data, int32_t length) {
  StartCrc(Crc32Agreed);
  // The encode buffer, twice the block, always has room for twice the rest of the block
  // at out + n: every wide store below lands inside it.
  uint8_t* out = EncodeBuf.get();
  int32_t n = 0;
  uint8_t last = LastWireByte;
  const bool controls = EscapeControls;
  const EscapeTable& kind = controls ? EscapeControlsTable : EscapePlain;
  // One byte the escaper has to look at, after the wire byte last.
  auto lookAt = [&](uint8_t b) {
    if (kind[b] == 1 || (kind[b] == 2 && (last & 0x7F) == 0x40)) {
      out[n++] = ZDLE;
      b = EscapedForm(b);
    }
    out[n++] = b;
    last = b;
  };
  int32_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: they are copied out as they are, then each byte the mask
  // marks is put in its place and the bytes after it copied again behind it.
  while (i + 16 <= length) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
    unsigned mask = scan::EscaperMask(v, controls);
    int32_t from = 0;  // the first of the sixteen not yet placed
    while (mask != 0) {
      const auto at = static_cast<int32_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      n += at - from;
      if (at > from) last = data[i + at - 1];
      lookAt(data[i + at]);
      from = at + 1;
      if (from == 16) break;
      if (i + from + 16 <= length) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + from)));
      } else {
        std::memcpy(out + n, data + i + from, static_cast<std::size_t>(16 - from));
      }
    }
    if (from < 16) {
      n += 16 - from;
      last = data[i + 15];
    }
    i += 16;
  }
#endif
  while (i < length) {
    // A run of bytes that go out as they are is copied at once.
    const auto run = static_cast<int32_t>(
        CopyEscapeFreeRunBytes(data + i, static_cast<std::size_t>(length - i), out + n, controls));
    if (run > 0) {
      n += run;
      i += run;
      last = data[i - 1];
      if (i == length) break;
    }
    lookAt(data[i++]);
  }
  LastWireByte = last;
  EncodeLength = n;
  UpdateCrcBlock(data, static_cast<std::size_t>(length));
  // Kept apart from the register: a header read or sent before the subpacket goes out
  // uses the register too.
  BlockCrc = Crc;
  BlockCrc32 = Crc32Now;
  BlockLength = length;
}

void TZModem::SendDataSubpacket() {
  // The encoded block goes into the socket's output buffer as BufWriteChar would put
  // it there byte by byte, flushing whenever the buffer fills, only in larger copies.
  const uint8_t* out = EncodeBuf.get();
  int32_t left = EncodeLength;
  while (left > 0) {
    const int32_t room = Socket.OutSize - Socket.OutCount;
    const int32_t n = std::min(left, room);
    std::memcpy(Socket.OutBuf.get() + Socket.OutCount, out, static_cast<std::size_t>(n));
    Socket.OutCount += n;
    out += n;
    left -= n;
    if (Socket.OutCount >= Socket.OutSize) Socket.FlushBuffer();
  }
  Crc = BlockCrc;
  Crc32Now = BlockCrc32;
  UpdateCrc(SubpacketEnd);
  Socket.BufWriteChar(ZDLE);
  Socket.BufWriteChar(SubpacketEnd);
  SendCrc();
  if (SubpacketEnd == ZCRCW) Socket.BufWriteChar(XON);
  FilePosition += BlockLength;
  BytesDone += BlockLength;
  BytesRemaining -= BlockLength;
  // While the frame streams on, subpackets gather in the socket's output buffer and go
  // out in one write of up to 8 KiB once it could not take another: the same bytes on
  // the wire, with a sixth of the system calls. Larger writes gain little more, writes
  // near the size of a small TCP window stall on loopback (tens of milliseconds each
  // with 16 KiB windows and 16 KiB writes), and a small gather bounds what a
  // repositioning finds in flight beyond the connection's own buffers. Send() leaves the subpackets
  // there between its steps; anything else written after them, and every other subpacket end,
  // flushes.
  if (SubpacketEnd == ZCRCG && Socket.OutCount + LargestSubpacket() <= GatherLimit()) {
    HeldOutput = Socket.OutCount;
    return;
  }
  Socket.FlushBuffer();
}

int32_t TZModem::LargestSubpacket() const {
  return 2 * FullBlockSize + 16;
}

int32_t TZModem::GatherLimit() const {
  return std::min<int32_t>(Socket.OutSize, GatherBytes);
}

bool TZModem::SubpacketJoinsGathered() const {
  if (Socket.OutCount == 0 || HeldOutput != Socket.OutCount) return false;
  // The subpacket's end, check and XON take at most 11 bytes after the encoded block.
  return SubpacketEnd == ZCRCG &&
         Socket.OutCount + EncodeLength + 16 + LargestSubpacket() <= GatherLimit();
}

void TZModem::SendAttention() {
  // The sender chooses the string: one pause per attention at most, or 32 of them would
  // hold the transfer (and the key that cancels it) for half a minute on every error.
  bool paused = false;
  for (uint8_t b : Attention) {
    if (b == 0) break;
    if (b == 0xDD) continue;  // a break signal: not sent
    if (b == 0xDE) {
      Socket.FlushBuffer();
      if (!paused) SleepMs(AttentionPauseMs);
      paused = true;
      continue;
    }
    Socket.BufWriteChar(b);
  }
  Socket.FlushBuffer();
}

void TZModem::CancelTransfer() {
  Socket.ClearOutput();
  for (int i = 0; i < 8; ++i) Socket.BufWriteChar(CAN);
  for (int i = 0; i < 10; ++i) Socket.BufWriteChar(0x08);
  // The backspaces rub the cancel out of a shell's line only where the erase character
  // is backspace; where it is DEL (the usual stty setting) they stay on the line, ahead
  // of the next command typed. The line kill character (^U) clears that line either way,
  // and a peer that reads the cancel has ended before it.
  Socket.BufWriteChar(LineKill);
  Socket.FlushBuffer();
  Status = PsCancelled;
  DrainWanted = true;
}

// ---- reading

int TZModem::ReadHeaderChar() {
  uint8_t b = 0;
  for (;;) {
    if (!Socket.Connected || !ByteWaiting()) return -1;
    b = NextByte();
    if (b != XON && b != XOFF) break;
  }
  b &= 0x7F;
  if (b == CAN) {
    if (++CancelCount >= 5) Status = PsCancelled;
  } else {
    CancelCount = 0;
  }
  return b;
}

// One hex digit: its index in the lowercase digits, -1 for anything else.
static int HexValue(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

bool TZModem::ReadHexByte(uint8_t& value) {
  // A byte that is no lowercase hex digit ends the header as a bad one at once. Counted
  // as 0 it would let stale binary data pass for a header: "*", 0x98, 0xC2 (a ZPAD,
  // ZDLE, "B" once bit 7 is stripped) followed by fourteen bytes that are no digits reads
  // as a ZRQINIT of zeros whose check holds, and a receiver waiting for data after an
  // error takes it for the peer's. Rejected here, the reader looks at the byte again for
  // the start of the header that may follow.
  auto digit = [this]() -> int {
    const uint8_t b = NextByte();
    if (b == CAN) {
      if (++CancelCount >= 5) Status = PsCancelled;
    } else {
      CancelCount = 0;
    }
    const int v = HexValue(b);
    if (v < 0 && Status != PsCancelled) RejectHexHeader(b);
    return v;
  };
  if (!HexHighPending) {
    const int high = digit();
    if (high < 0) return false;
    HexHigh = static_cast<uint8_t>(high);
    if (!ByteWaiting()) {
      HexHighPending = true;
      return false;
    }
  }
  HexHighPending = false;
  const int low = digit();
  if (low < 0) return false;
  value = static_cast<uint8_t>(HexHigh << 4 | low);
  return true;
}

void TZModem::RejectHexHeader(uint8_t b) {
  Status = PsCrcError;
  ++TotalErrors;
  HexIndex = 0;
  HexHighPending = false;
  HdrState = (b & 0x7F) == ZPAD ? HeaderState::Pad : HeaderState::Lead;
  if (TraceProc) TraceProc(*this, ZTrace::BadHeader, RxType, HeaderPosition(RxHdr));
}

uint8_t TZModem::ReadEscapedByte() {
  IgnoredByte = false;
  Status = PsOk;
  if (!EscapePending) {
    const uint8_t b = NextByte();
    if (IsFlowControl(b)) {
      IgnoredByte = true;
      return 0;
    }
    if (b != CAN) {
      CancelCount = 0;
      return b;
    }
    // A fresh CAN is the ZDLE that starts an escape, unless it ends a cancel run.
    if (++CancelCount > 5) {
      Status = PsCancelled;
      return 0;
    }
  }
  if (!ByteWaiting()) {
    EscapePending = true;
    return 0;
  }
  EscapePending = false;
  const uint8_t b = NextByte();
  if (b == CAN) {
    if (++CancelCount >= 5) Status = PsCancelled;
    return b;
  }
  CancelCount = 0;
  switch (b) {
    case ZCRCE:
      Status = PsEndCrcE;
      return b;
    case ZCRCG:
      Status = PsEndCrcG;
      return b;
    case ZCRCQ:
      Status = PsEndCrcQ;
      return b;
    case ZCRCW:
      Status = PsEndCrcW;
      return b;
    default:
      return PlainForm(b);
  }
}

// Takes one hex-coded header byte; true when the header's seven bytes are complete.
bool TZModem::CollectHex() {
  if (!ByteWaiting()) return false;
  uint8_t value = 0;
  if (!ReadHexByte(value)) return false;
  return TakeHeaderByte(HexIndex, value, 6, false);
}

bool TZModem::CollectBinary(bool crc32) {
  if (!ByteWaiting()) return false;
  const uint8_t value = ReadEscapedByte();
  if (EscapePending || IgnoredByte || Status == PsCancelled) return false;
  // An end-of-subpacket escape inside a header is only a byte here.
  if (Status != PsOk) Status = PsHeaderPartial;
  return TakeHeaderByte(BinIndex, value, crc32 ? 8 : 6, crc32);
}

// Files one decoded header byte (type, four data bytes, then the check) at index, whose
// check ends at last; true when the header is complete and its check holds.
bool TZModem::TakeHeaderByte(uint8_t& index, uint8_t value, uint8_t last, bool crc32) {
  if (index == 0) StartCrc(crc32);
  UpdateCrc(value);
  if (index >= 1 && index <= 4) {
    RxHdr[index - 1] = value;
  } else if (index == 0) {
    RxType = value;
  }
  if (index == last) {
    index = 0;
    if (!CheckCrc()) {
      Status = PsCrcError;
      ++TotalErrors;
      HdrState = HeaderState::Lead;
      if (TraceProc) TraceProc(*this, ZTrace::BadHeader, RxType, HeaderPosition(RxHdr));
      return false;
    }
    return true;
  }
  ++index;
  return false;
}

void TZModem::HeaderComplete() {
  ++UnitsRead;
  HdrState = HeaderState::Complete;
  Status = PsHeaderComplete;
  if (RxType == ZACK || RxType == ZRPOS || RxType == ZDATA || RxType == ZEOF) {
    RxPosition = HeaderPosition(RxHdr);
  }
  LastFrameType = RxType;
  if (TraceProc) TraceProc(*this, ZTrace::HeaderRead, RxType, HeaderPosition(RxHdr));
}

void TZModem::ReadHeader() {
  // Bytes that are no header (stale data of a frame cut off by a repositioning, which can
  // be megabytes on a fast link) are skipped a bounded number per call, so the step that
  // reads them still returns promptly and keeps its time-outs and the display current.
  for (int budget = HeaderScanBudget; budget > 0 && Socket.Connected && ByteWaiting(); --budget) {
    Status = PsHeaderPartial;
    switch (HdrState) {
      case HeaderState::Lead:
      case HeaderState::Pad:
      case HeaderState::Zdle: {
        const int c = ReadHeaderChar();
        if (c < 0 || Status == PsCancelled) break;
        if (HdrState == HeaderState::Lead) {
          if (c == ZPAD) HdrState = HeaderState::Pad;
        } else if (HdrState == HeaderState::Pad) {
          if (c == ZDLE) {
            HdrState = HeaderState::Zdle;
          } else if (c != ZPAD) {
            HdrState = HeaderState::Lead;
          }
        } else {
          HexIndex = 0;
          HexHighPending = false;
          BinIndex = 0;
          EscapePending = false;
          IgnoredByte = false;
          HeaderWasHex = c == ZHEX;
          bool complete = false;
          if (c == ZBIN) {
            HdrState = HeaderState::Bin16;
            complete = CollectBinary(false);
          } else if (c == ZBIN32) {
            HdrState = HeaderState::Bin32;
            complete = CollectBinary(true);
          } else if (c == ZHEX) {
            HdrState = HeaderState::Hex;
            complete = CollectHex();
          } else {
            HdrState = HeaderState::Lead;
          }
          if (complete) HeaderComplete();
        }
        break;
      }
      case HeaderState::Bin16:
        if (CollectBinary(false)) HeaderComplete();
        break;
      case HeaderState::Bin32:
        if (CollectBinary(true)) HeaderComplete();
        break;
      case HeaderState::Hex:
        if (CollectHex()) HeaderComplete();
        break;
      case HeaderState::Complete:
        Status = PsHeaderComplete;
        return;
    }
    if (Status == PsCancelled || Status == PsCrcError || Status == PsHeaderComplete) return;
  }
}

bool TZModem::ReadDataSubpacket(uint8_t* buffer) {
  while (ByteWaiting()) {
    if (SubCount == 0 && !SubCrcPhase) StartCrc(Crc32Now);
    // Fast path: runs of plain data bytes already in the socket's buffer, and the escapes
    // between them whose second byte is there too and is neither a CAN nor a subpacket
    // end, are taken at once: exactly what the byte-by-byte reader below would make of
    // them. The data bytes' check is taken when the subpacket's end arrives.
    if (!SubCrcPhase && !EscapePending && Socket.InPos < Socket.InFill) {
      const uint8_t* in = Socket.InBuf.get() + Socket.InPos;
      const int32_t avail = Socket.InFill - Socket.InPos;
      const int32_t room = BlockSize - SubCount;
      uint8_t* out = buffer + SubCount;
      int32_t used = 0;
      int32_t made = 0;
      for (;;) {
        const int32_t run = static_cast<int32_t>(CopyPlainDataRun(
            in + used, static_cast<std::size_t>(std::min(avail - used, room - made)), out + made));
        used += run;
        made += run;
        // Unless it would end a run of CANs that cancels (a fresh CAN past five).
        if (used + 1 >= avail || made >= room || in[used] != ZDLE) break;
        if (used == 0 && CancelCount >= 5) break;
        const uint8_t e = in[used + 1];
        if (e == CAN || (e >= ZCRCE && e <= ZCRCW)) break;
        out[made++] = PlainForm(e);
        used += 2;
      }
      if (used > 0) {
        SubCount = static_cast<uint16_t>(SubCount + made);
        Socket.InPos += used;
        CancelCount = 0;
        continue;
      }
    }
    const uint8_t b = ReadEscapedByte();
    if (EscapePending || IgnoredByte || Status == PsCancelled) return false;
    if (SubCrcPhase) {
      UpdateCrc(b);
      ++SubCrcCount;
      if (SubCrcCount >= (Crc32Now ? 4 : 2)) {
        ++UnitsRead;
        if (CheckCrc()) {
          Status = SubEndKind;
        } else {
          ++RetryCount;
          ++TotalErrors;
          Status = PsCrcError;
        }
        return true;
      }
      continue;
    }
    if (Status >= PsEndCrcE && Status <= PsEndCrcG) {
      // The data bytes gathered so far are checked in one pass over the block.
      UpdateCrcBlock(buffer, SubCount);
      UpdateCrc(b);
      SubEndKind = Status;
      SubCrcPhase = true;
      SubCrcCount = 0;
      continue;
    }
    if (SubCount >= BlockSize) {
      ++UnitsRead;
      Status = PsLongSubpacket;
      ++RetryCount;
      ++TotalErrors;
      return true;
    }
    buffer[SubCount++] = b;
  }
  return false;
}

uint32_t TZModem::HeaderPosition(const uint8_t* hdr) {
  return static_cast<uint32_t>(hdr[0]) | static_cast<uint32_t>(hdr[1]) << 8 |
         static_cast<uint32_t>(hdr[2]) << 16 | static_cast<uint32_t>(hdr[3]) << 24;
}

void TZModem::SetTxPosition(int64_t position) {
  const uint32_t p = static_cast<uint32_t>(position);
  for (int i = 0; i < 4; ++i) TxHdr[i] = static_cast<uint8_t>(p >> (8 * i));
}

}  // namespace warden
