#pragma once
// The ZModem transfer object: the framing (headers, data subpackets, the escaper, the
// check sums), the step loop shared by both directions, the receiver (a batch of files
// into the destination directory) and the sender (the files of the file list).
//
// The engine touches the connection only through the socket's buffered operations and
// reports only through the TProtocol hooks; it draws nothing. It never waits: every
// reader consumes only bytes that have already arrived, keeps its partial state here and
// continues on the next call. Each step is given the time (Now, milliseconds on a clock
// that only moves forward) and afterwards tells how long the caller may wait for input
// before the next step is due (WaitMs): the caller owns the one wait, on the connection
// and whatever else it watches (the keyboard), and a key that cancels is just one more
// input (Cancel).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zmodem/protocol.h"
#include "zmodem/receive_placement.h"

namespace warden {

// Special characters of the wire.
inline constexpr uint8_t ZPAD = 0x2A;
inline constexpr uint8_t ZDLE = 0x18;
inline constexpr uint8_t ZBIN = 0x41;
inline constexpr uint8_t ZHEX = 0x42;
inline constexpr uint8_t ZBIN32 = 0x43;
inline constexpr uint8_t ZCRCE = 0x68;
inline constexpr uint8_t ZCRCG = 0x69;
inline constexpr uint8_t ZCRCQ = 0x6A;
inline constexpr uint8_t ZCRCW = 0x6B;
inline constexpr uint8_t ZRUB0 = 0x6C;
inline constexpr uint8_t ZRUB1 = 0x6D;
inline constexpr uint8_t XON = 0x11;
inline constexpr uint8_t XOFF = 0x13;
inline constexpr uint8_t CAN = 0x18;
// The terminal line discipline's kill character, sent after the cancel sequence.
inline constexpr uint8_t LineKill = 0x15;

// Frame types.
enum : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19,
};

// A frame type's name, for traces and logs of what crossed the wire.
inline const char* FrameName(uint8_t type) {
  static const char* const names[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                      "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                      "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                      "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
  return type < sizeof names / sizeof names[0] ? names[type] : "?";
}

// Header flag places: F0 is the fourth byte, F1 the third.
inline constexpr int ZF0 = 3;
inline constexpr int ZF1 = 2;
inline constexpr int ZP0 = 0;
inline constexpr int ZP1 = 1;

// ZRINIT capabilities and ZFILE options.
inline constexpr uint8_t CANFDX = 0x01;
inline constexpr uint8_t CANOVIO = 0x02;
inline constexpr uint8_t CANFC32 = 0x20;
inline constexpr uint8_t ESCCTL = 0x40;
inline constexpr uint8_t ZCRESUM = 3;
inline constexpr uint8_t ZMSKNOLOC = 0x80;
inline constexpr uint8_t ZMAPND = 3;
inline constexpr uint8_t ZMNEW = 5;
inline constexpr uint8_t ZMDIFF = 6;
inline constexpr uint8_t ZMPROT = 7;
inline constexpr uint8_t ReceiverFlags = CANFDX | CANOVIO | CANFC32;

// The most bytes one call of the header reader looks at before it returns incomplete.
inline constexpr int HeaderScanBudget = 65536;

enum class ZVariant : uint8_t { Upload = 0, Download = 1 };

// What a trace of the wire reports: a header sent or read whole, a header that failed its
// check, a data subpacket that failed its check or ran long.
enum class ZTrace : uint8_t { HeaderSent, HeaderRead, BadHeader, BadSubpacket };

// Header reader states.
enum class HeaderState : uint8_t { Lead, Pad, Zdle, Bin16, Bin32, Hex, Complete };

// Transfer states: sender 0..15, receiver 16..33.
enum class ZState : uint8_t {
  SendStart = 0,
  SendWaitReceiver = 1,
  SendNextFile = 2,
  SendOffer = 3,
  SendWaitPosition = 4,
  SendFrame = 5,
  SendPrepare = 6,
  SendBlock = 7,
  SendEof = 8,
  SendWaitAck = 9,
  SendWaitAfterEof = 10,
  SendFin = 11,
  SendWaitFin = 12,
  SendFailed = 13,
  SendFinish = 14,
  SendDone = 15,
  RecvAnnounce = 16,
  RecvWaitFile = 17,
  RecvFileInfo = 18,
  RecvTakeSinit = 19,
  RecvSkipLineEnd = 20,
  RecvSinitData = 21,
  RecvAskData = 22,
  RecvDecide = 23,
  RecvWaitData = 24,
  RecvData = 25,
  RecvWaitCrc = 26,
  RecvWaitEof = 27,
  RecvEof = 28,
  RecvFin = 29,
  RecvWaitOO = 30,
  RecvFailed = 31,
  RecvFinish = 32,
  RecvDone = 33,
  // Both directions, after a cancel sent from here: what the remote still sends for the
  // transfer is read and dropped until the line has been quiet for a moment.
  Draining = 34,
};

class TZModem : public TProtocol {
 public:
  TZModem(TSocketBase& socket, ZVariant variant);
  ~TZModem() override;

  void SendInit() override;
  int SendStep() override;
  void Send() override;
  void ReceiveInit() override;
  int ReceiveStep() override;
  void Receive() override;
  void OpenReceiveFile() override;

  // The driver's side. One step of the direction SendInit or ReceiveInit began, at the
  // time given, with the output flushed as the step loop does it: 0 or 1 while the
  // transfer goes on, 2 once it has ended (the link going down ends it too).
  int Step(int64_t now);
  // Milliseconds until the next step is due when no input arrives
  // first: 0 when the engine has work to do or unread input, never past a deadline.
  [[nodiscard]] int WaitMs() const;
  // False while a trickling sender's next bytes are left to gather: the caller's wait
  // then leaves the connection out (the keyboard still counts) until WaitMs has passed.
  [[nodiscard]] bool InputWanted() const { return Now >= HoldInputUntil; }
  // Ends the transfer from this side (the sysop pressed Escape, or a hang-up): the cancel
  // sequence goes out, the open file is closed as failed with the status given, and what
  // the remote still sends is drained. Nothing happens once the transfer is ending.
  void Cancel(uint16_t status = PsCancelled);

  // Framing: writing.
  virtual void UpdateCrc(uint8_t b);
  virtual void SendCrc();
  // The register after feeding a whole block, several bytes per round.
  void UpdateCrcBlock(const uint8_t* data, std::size_t length);
  [[nodiscard]] virtual bool CheckCrc();
  virtual void CancelTransfer();
  virtual void BuildFileInfo();
  void SendEscapedByte(uint8_t b);
  void SendHexHeader(uint8_t type);
  void SendBinaryHeader(uint8_t type);
  void EncodeBlock(const uint8_t* data, int32_t length);
  void SendDataSubpacket();
  // Whether the encoded subpacket will only join streaming subpackets gathered unsent in
  // the socket's output buffer, instead of going out with them now.
  [[nodiscard]] bool SubpacketJoinsGathered() const;
  void SendAttention();

  // Framing: reading.
  void ReadHeader();
  bool ReadDataSubpacket(uint8_t* buffer);
  void ClearSubpacketReader() {
    SubCount = 0;
    SubCrcPhase = false;
  }

  void ParseFileInfo();
  [[nodiscard]] bool StoreReceivedBlock();
  void TakeReceiverFlags();
  static uint32_t FileCrc32(const std::string& name);

  // Header bytes as a position (P0 first) and back.
  static uint32_t HeaderPosition(const uint8_t* hdr);
  void SetTxPosition(int64_t position);

  // Watches the headers on the wire, for tracing a transfer against a peer; unset, it
  // costs nothing. The position is the header's four bytes read as one (the file
  // position for a bad subpacket).
  std::function<void(TZModem&, ZTrace event, uint8_t type, uint32_t position)> TraceProc;

  ZVariant Variant;
  ZState State = ZState::RecvAnnounce;
  uint16_t SavedStatus = 0;
  bool Sending = false;
  // The time of the step being made, given by the caller (Send and Receive take it from
  // NowProc, MonotonicMs when unset). WaitProc waits up to the given milliseconds for
  // input (the socket's WaitForData when unset).
  int64_t Now = 0;
  std::function<int64_t()> NowProc;
  std::function<void(int ms)> WaitProc;
  // Lets the given milliseconds pass without looking at the connection (a trickling
  // sender's bytes are left to gather); a poll on nothing when unset.
  std::function<void(int ms)> SleepProc;
  uint8_t FrameToAnnounce = ZRINIT;
  uint8_t ManagementOption = ZMNEW;
  uint8_t LocalManagementOption = 0;
  bool ResumeAllowed = true;
  uint16_t ReceiverBufferSize = 0;
  uint32_t WindowCount = 0;
  bool BlockSizeReduced = false;
  uint16_t GoodBlocks = 0;
  bool EndOfFile = false;
  uint16_t SkipCount = 0;
  uint8_t OCount = 0;
  // The longest the receiver reads what is still arriving before it sends a ZRINIT or
  // ZSKIP; with nothing arriving it sends at once.
  int AnnounceDelayMs = 500;
  // Longest wait for the first byte of a header, and for each "O" after ZFIN.
  int HeaderWaitMs = 10000;
  int OWaitMs = 3000;
  // The pause an attention string asks for with the byte 0xDE.
  int AttentionPauseMs = 1000;
  // A file that gets no further for this long ends as if cancelled.
  int NoProgressMs = 60000;
  // After a cancel from here: the quiet that ends the draining, and its longest time.
  int DrainQuietMs = 250;
  int DrainMaxMs = 3000;
  // Requests for one position: all of them, and those after a silence or a bad header.
  static constexpr uint16_t MaxAsksPerPosition = 20;
  static constexpr uint16_t MaxSilencesPerPosition = 10;
  // The whole "OO" after ZFIN was read: what follows is the remote's own output and is
  // left in the socket for the session.
  bool SawOverAndOut = false;
  // Why the offered file cannot be taken (a name naming a directory, a size past the
  // wire's reach), PsOk when it can: it is answered with ZSKIP, ending the file with it.
  uint16_t OfferRefusedStatus = PsOk;
  // The offered name made safe and cut to fit, without the directory.
  std::string OfferedName;
  // "overwrite = yes": an existing file may be replaced or appended to when the sender
  // asks for it.
  bool OverwriteAllowed = false;
  // Receiver: the proof asked for with ZCRC that an existing file is the start of the
  // offered one, over its first ProofLength bytes.
  PrefixProof Proof = PrefixProof::NotAsked;
  int64_t ProofLength = 0;
  bool ProofWanted = false;
  uint8_t ProofAsks = 0;
  uint16_t EofMismatches = 0;
  // A ZRPOS is out and its answer not yet read: what arrives before the ZDATA asked for
  // is the rest of the stream the sender was sending when it asked, and is ridden out
  // until the header wait has passed since the request.
  bool RepositionAsked = false;
  int64_t AskDeadline = 0;
  // Sender: the position of the last ZRPOS answered, and until when a request for the
  // same position is taken as a repeat of it (a receiver asks again while the stream it
  // broke off is still arriving; each answer would cut off the frame answering it).
  int64_t AnsweredPosition = -1;
  int64_t AnsweredUntil = 0;
  // Deadlines of the step loop: the next status call, the end of the silence the state
  // waits for (armed when the state is entered, moved on by every byte that arrives),
  // the end of the time allowed without forward progress.
  int64_t StatusDue = 0;
  int64_t SilenceDeadline = 0;
  bool SilenceArmed = false;
  int64_t ProgressDeadline = 0;
  // The furthest position reached in the current file, and the requests made (receiver)
  // or answered (sender) for one position.
  int64_t BestPosition = 0;
  int64_t AskedPosition = -1;
  uint16_t AskedCount = 0;
  uint16_t AskedSilences = 0;
  // The receiver's announcement: reading what is still arriving, until when.
  bool Settling = false;
  int64_t SettleUntil = 0;
  // Draining after a cancel from here.
  bool DrainWanted = false;
  int64_t DrainQuietAt = 0;
  int64_t DrainEnd = 0;
  ZState AfterDrain = ZState::RecvFinish;
  // What came after the last ZDLE while draining (the remote's prompt once its program
  // has read the cancel), handed back to the session when the drain ends; longer runs
  // are the transfer's data and are dropped.
  std::string DrainTail;
  static constexpr std::size_t MaxDrainTail = 256;
  bool DrainTailLong = false;
  // Headers and subpackets read whole (or failed) so far, and the trickle guard: after
  // TrickleWakes wake-ups in a row, each within TrickleGapMs of the last, that brought
  // fewer than TrickleBytes and completed nothing, the next look at the line waits until
  // TrickleGapMs after the last.
  uint32_t UnitsRead = 0;
  int TinyWakes = 0;
  static constexpr int TrickleWakes = 3;
  int64_t LastInputAt = -(int64_t{1} << 40);
  int64_t HoldInputUntil = 0;
  static constexpr int32_t TrickleBytes = 64;
  static constexpr int TrickleGapMs = 100;
  bool Drained = false;

  // Framing fields.
  uint8_t TxHdr[4] = {0, 0, 0, 0};
  uint8_t RxType = 0;
  uint8_t RxHdr[4] = {0, 0, 0, 0};
  uint32_t RxPosition = 0;
  uint8_t LastFrameType = 0;
  bool HeaderWasHex = false;
  uint32_t Crc = 0;
  bool Crc32Now = true;
  // The encoded block's check over its data, and its kind, until the subpacket is sent.
  uint32_t BlockCrc = 0;
  bool BlockCrc32 = true;
  bool Crc32Agreed = true;
  bool EscapeControls = false;
  uint8_t LastWireByte = 0;
  uint8_t CancelCount = 0;
  HeaderState HdrState = HeaderState::Lead;
  uint8_t HexIndex = 0;
  uint8_t HexHigh = 0;
  bool HexHighPending = false;
  uint8_t BinIndex = 0;
  bool EscapePending = false;
  bool IgnoredByte = false;
  uint16_t SubCount = 0;
  bool SubCrcPhase = false;
  uint8_t SubCrcCount = 0;
  uint16_t SubEndKind = 0;
  std::unique_ptr<uint8_t[]> DataBuf;
  std::unique_ptr<uint8_t[]> EncodeBuf;
  int32_t EncodeLength = 0;
  int32_t BlockLength = 0;
  uint8_t SubpacketEnd = ZCRCG;
  uint8_t Attention[32] = {};
  // The full block size of the variant, to which a reduced one returns.
  uint16_t FullBlockSize = 0;
  // The socket's output count when the last streaming subpacket was left in its buffer;
  // output still standing at that count has not been added to since.
  int32_t HeldOutput = -1;
  static constexpr int32_t GatherBytes = 8192;

 private:
  void StepPrologue(bool headerWait, ZState errorState);
  int StepEpilogue(bool sending);
  int ReceiveWork();
  int SendWork();
  void Reposition(bool countError);
  // A ZRPOS in the data states: repositions unless it repeats the request just answered.
  void TakeRepositionRequest(bool countError);
  // A header the sending states do not look for themselves: the receiver's cancel ends
  // the transfer, its ZRPOS repositions, anything else is refused with a ZNAK.
  void TakeDataStateHeader(bool countError);
  void NoteAnswered();
  // Places the offered file by the decision on what is there, asking the sender for its
  // proof first where one is needed, and moves on to the data, the next offer or failure.
  void PlaceOffer();
  void AskProof();
  // A data or end-of-file wait that timed out asks again, up to ten times in a row.
  void RetryAskData();
  // Whether what the step read while a ZRPOS is out is to be ridden out as stale.
  bool StaleAfterReposition(bool timeoutOrBad, bool header);
  // What both directions start from: the counters, the status display, the step loop's
  // deadlines and the drain, with `first` the state of the first step.
  void BeginSteps(bool sending, ZState first);
  // Time and progress.
  int64_t Clock() const;
  void WaitForInput();
  int WaitLength(ZState s) const;
  // True when the state's silence has run out; the next silence is then timed from now.
  bool Silent();
  void NoteProgress(int64_t position);
  // Ends like a cancel from here, the file failing with the status given.
  void EndLikeCancel(uint16_t status);
  void EnterFailure();
  void DrainWork();

  // Input access: bytes still in the socket's buffer are taken directly.
  bool ByteWaiting();
  uint8_t NextByte();
  void PurgeInput();

  int ReadHeaderChar();
  bool ReadHexByte(uint8_t& value);
  void RejectHexHeader(uint8_t b);
  uint8_t ReadEscapedByte();
  bool CollectHex();
  bool CollectBinary(bool crc32);
  bool TakeHeaderByte(uint8_t& index, uint8_t value, uint8_t last, bool crc32);
  void StartCrc(bool crc32);
  void HeaderComplete();
  void WriteHexByte(uint8_t b);
  int32_t LargestSubpacket() const;
  int32_t GatherLimit() const;
};

}  // namespace warden
