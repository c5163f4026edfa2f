#pragma once
// The buffered byte connection every transport builds on: an input buffer handed out by
// ReadBuf, an output buffer gathered by BufWriteChar / BufWriteStr and sent by
// FlushBuffer, the Connected flag and a diagnostic status hook. The base has no
// descriptor: WriteBuf sends nowhere and input only comes from what a subclass stores in
// InBuf. A TCP socket (descriptor, connect, telnet) derives from it and replaces the
// transfer operations.
#include <cstdint>
#include <memory>
#include <string>

namespace warden {

class TSocketBase;

// Diagnostic callback: (StatusOwner, the socket, level, kind, text, StatusData).
using TStatusHook = void (*)(void* owner, TSocketBase* socket, uint8_t level, uint8_t kind,
                             const std::string& text, void* data);

inline constexpr int32_t DefaultSocketBufSize = 16384;

class TSocketBase {
 public:
  explicit TSocketBase(int32_t inSize = DefaultSocketBufSize,
                       int32_t outSize = DefaultSocketBufSize);
  virtual ~TSocketBase() = default;
  TSocketBase(const TSocketBase&) = delete;
  TSocketBase& operator=(const TSocketBase&) = delete;

  // True when received bytes are waiting; a transport also waits up to ms for more.
  virtual bool WaitForData(int ms);
  // Sends len bytes at once, past OutBuf. Returns the count sent, or -1 on a dead
  // connection. The base accepts and drops them.
  virtual int32_t WriteBuf(const uint8_t* data, int32_t len);
  // Hands out up to len received bytes: 0 when none are available yet, -1 when the
  // connection is dead and nothing is buffered.
  virtual int32_t ReadBuf(uint8_t* data, int32_t len);
  // Appends one byte to OutBuf; flushes when OutBuf is full.
  virtual void BufWriteChar(uint8_t ch);
  virtual void BufWriteStr(const std::string& text);
  // Sends OutBuf and empties it, whatever the outcome of the send.
  virtual void FlushBuffer();
  // Sends the text at once, past OutBuf; result as WriteBuf.
  virtual int32_t SendStr(const std::string& text);
  // ReadBuf of one byte; 0 when none was delivered (callers ask WaitForData first).
  virtual uint8_t ReadChar();

  // Discards unsent output.
  void ClearOutput() { OutCount = 0; }
  // Puts bytes back in front of the unread input: the next reads hand them out first, as
  // if they had never been taken. The buffer grows when they do not fit.
  void Unread(const uint8_t* data, int32_t len);
  // Takes in what has already arrived, without waiting: true when unread bytes are in
  // InBuf afterwards.
  bool FillInput();
  // The descriptor a driver can poll for input, -1 when there is none to poll (the
  // connection then answers WaitForData itself).
  virtual int PollFd() const { return -1; }

  // Sending for a session that must never wait on the host. Takes the whole text (telnet
  // escaped, as buffered output is) when it fits in the send queue beside what already
  // waits there, sends at once what the connection takes without waiting, and keeps the
  // rest, in order, for PumpOutput. False, taking nothing, when it does not fit or the
  // connection is dead. Plain sends (WriteBuf, FlushBuffer, SendStr) send the queue first.
  // The base sends the text as buffered output.
  virtual bool OfferOutput(const std::string& text);
  // Sends what waits in the queue, as far as the connection takes it now.
  virtual void PumpOutput() {}
  // True when what waits to be sent needs room at the descriptor: a driver then also polls
  // PollFd for writing, and calls PumpOutput when it is writable.
  virtual bool WaitsForRoom() const { return PendingOutput() > 0; }
  // Bytes waiting in the send queue.
  int32_t PendingOutput() const { return static_cast<int32_t>(Pending.size()); }
  // The most the send queue holds.
  int32_t PendingLimit = DefaultSocketBufSize;

  void* StatusOwner = nullptr;
  std::unique_ptr<uint8_t[]> InBuf;
  std::unique_ptr<uint8_t[]> OutBuf;
  int32_t InSize = 0;
  int32_t InPos = 0;
  int32_t InFill = 0;
  int32_t OutCount = 0;
  int32_t OutSize = 0;
  bool Connected = true;
  TStatusHook StatusHook = nullptr;
  void* StatusData = nullptr;

 protected:
  // Passes a diagnostic to the hook; without one it is discarded.
  void SendStatus(uint8_t level, uint8_t kind, const std::string& text);
  // Copies up to len buffered input bytes to data and advances InPos.
  int32_t TakeInput(uint8_t* data, int32_t len);
  // OfferOutput's queueing of the bytes it puts on the wire: all of them behind what waits,
  // when both fit in PendingLimit, then PumpOutput; false, taking nothing, when they do not
  // fit, and false too when the connection died sending.
  bool QueueOutput(const std::string& wire);

  std::string Pending;  // the send queue of OfferOutput
};

}  // namespace warden
