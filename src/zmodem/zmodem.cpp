// TZModem: creation, the step loop shared by both directions, and the receiver.
#include "zmodem/zmodem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "support/clock.h"
#include "support/file_access.h"
#include "support/poll_wait.h"
#include "support/text_utils.h"

namespace warden {
namespace {

bool IsHeaderWait(ZState s) {
  switch (s) {
    case ZState::SendWaitReceiver:
    case ZState::SendWaitPosition:
    case ZState::SendWaitAck:
    case ZState::SendWaitAfterEof:
    case ZState::SendWaitFin:
    case ZState::RecvWaitFile:
    case ZState::RecvWaitData:
    case ZState::RecvWaitCrc:
    case ZState::RecvWaitEof:
      return true;
    default:
      return false;
  }
}

// States in which the engine waits for the peer (or, draining, for quiet): only in them
// may the caller wait.
bool IsWaiting(ZState s) {
  switch (s) {
    case ZState::RecvFileInfo:
    case ZState::RecvSkipLineEnd:
    case ZState::RecvSinitData:
    case ZState::RecvData:
    case ZState::RecvWaitOO:
    case ZState::Draining:
      return true;
    default:
      return IsHeaderWait(s);
  }
}

bool IsEnding(ZState s) {
  switch (s) {
    case ZState::SendFailed:
    case ZState::SendFinish:
    case ZState::SendDone:
    case ZState::RecvFailed:
    case ZState::RecvFinish:
    case ZState::RecvDone:
    case ZState::Draining:
      return true;
    default:
      return false;
  }
}

int StepResult(ZState s) {
  switch (s) {
    case ZState::SendDone:
    case ZState::RecvDone:
      return 2;
    case ZState::SendWaitReceiver:
    case ZState::SendWaitPosition:
    case ZState::SendPrepare:
    case ZState::SendBlock:
    case ZState::SendWaitAck:
    case ZState::SendWaitAfterEof:
    case ZState::SendWaitFin:
    case ZState::RecvWaitFile:
    case ZState::RecvFileInfo:
    case ZState::RecvSkipLineEnd:
    case ZState::RecvSinitData:
    case ZState::RecvWaitData:
    case ZState::RecvData:
    case ZState::RecvWaitCrc:
    case ZState::RecvWaitEof:
    case ZState::RecvWaitOO:
    case ZState::Draining:
      return 1;
    default:
      return 0;
  }
}

// What may stand between the sender's ZFIN and its "OO": the rest of the header's line
// end (CR, LF, either with the top bit set, a NUL a telnet server put after the CR) and
// flow control.
bool IsLineEndByte(uint8_t b) {
  switch (b & 0x7F) {
    case 0x00:
    case 0x0A:
    case 0x0D:
    case 0x11:
    case 0x13:
      return true;
    default:
      return false;
  }
}

// Free bytes where received files go, as the wire's 32 bits can carry them: more than
// 4 GiB free is reported as the largest value, not as its low 32 bits.
uint32_t FreeBytes(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return 0;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

}  // namespace

TZModem::TZModem(TSocketBase& socket, ZVariant variant) : TProtocol(socket), Variant(variant) {
  HeaderTimeout = 9000;
  FullBlockSize = variant == ZVariant::Upload ? 1024 : 8192;
  BlockSize = FullBlockSize;
  DataBuf = std::make_unique<uint8_t[]>(FullBlockSize);
  EncodeBuf = std::make_unique<uint8_t[]>(2 * static_cast<std::size_t>(FullBlockSize));
}

TZModem::~TZModem() = default;

// ---- the step loop

int64_t TZModem::Clock() const {
  return NowProc ? NowProc() : MonotonicMs();
}

int TZModem::WaitLength(ZState s) const {
  switch (s) {
    case ZState::RecvData:
      return HeaderTimeout * 10;
    case ZState::RecvWaitOO:
      return OWaitMs;
    default:
      return HeaderWaitMs;
  }
}

bool TZModem::Silent() {
  if (Now < SilenceDeadline) return false;
  SilenceDeadline = Now + WaitLength(State);
  return true;
}

void TZModem::NoteProgress(int64_t position) {
  if (position > BestPosition) BestPosition = position;
  ProgressDeadline = Now + NoProgressMs;
}

int TZModem::WaitMs() const {
  if (!IsWaiting(State) || !SilenceArmed) return 0;
  if (Socket.InPos < Socket.InFill || !Socket.Connected) return 0;
  int64_t due = StatusDue;
  if (!InputWanted()) due = std::min(due, HoldInputUntil);
  if (State == ZState::Draining) {
    due = std::min({due, DrainQuietAt, DrainEnd});
  } else {
    due = std::min({due, SilenceDeadline, ProgressDeadline});
    if (State == ZState::RecvWaitData && RepositionAsked) due = std::min(due, AskDeadline);
  }
  return static_cast<int>(std::clamp<int64_t>(due - Now, 0, 1 << 30));
}

void TZModem::WaitForInput() {
  const int ms = WaitMs();
  if (ms <= 0) return;
  if (!InputWanted()) {
    if (SleepProc) {
      SleepProc(ms);
    } else {
      SleepMs(ms);
    }
  } else if (WaitProc) {
    WaitProc(ms);
  } else {
    (void)Socket.WaitForData(ms);
  }
}

void TZModem::EndLikeCancel(uint16_t status) {
  CancelTransfer();
  Status = status;
  State = State <= ZState::SendDone ? ZState::SendFailed : ZState::RecvFailed;
}

void TZModem::Cancel(uint16_t status) {
  if (IsEnding(State)) return;
  EndLikeCancel(status);
  SavedStatus = Status;
  SilenceArmed = false;
}

void TZModem::EnterFailure() {
  // A cancel sent from here is followed by the rest of what the remote had under way:
  // it is dropped, not left for the session to show or the shell to run.
  const ZState finish = State <= ZState::SendDone ? ZState::SendFinish : ZState::RecvFinish;
  if (DrainWanted && Socket.Connected) {
    DrainWanted = false;
    AfterDrain = finish;
    DrainQuietAt = Now + DrainQuietMs;
    DrainEnd = Now + DrainMaxMs;
    State = ZState::Draining;
  } else {
    State = finish;
  }
}

void TZModem::DrainWork() {
  if (ByteWaiting()) {
    // The transfer's bytes are full of ZDLEs (every subpacket ends with one, and flow
    // control and 0xFF are escaped in any data); the remote's prompt after its program
    // has ended holds none. A short run after the last ZDLE is kept for the session.
    const uint8_t* in = Socket.InBuf.get() + Socket.InPos;
    const int32_t n = Socket.InFill - Socket.InPos;
    int32_t from = n;
    while (from > 0 && in[from - 1] != ZDLE) --from;
    if (from > 0) {
      DrainTail.clear();
      DrainTailLong = false;
      // A hex header's digits and line end follow its ZDLE: they are the transfer's too.
      if (from < n && in[from] == ZHEX) {
        ++from;
        for (int digits = 0; from < n && digits < 14 && std::isxdigit(in[from]) != 0; ++digits)
          ++from;
        while (from < n && IsLineEndByte(in[from])) ++from;
      } else if (from < n && in[from] >= ZCRCE && in[from] <= ZCRCW) {
        // A subpacket's end: its check bytes follow (and an XON after a ZCRCW).
        from = std::min(n, from + 1 + (Crc32Now ? 4 : 2));
        while (from < n && IsLineEndByte(in[from])) ++from;
      }
    }
    if (!DrainTailLong) {
      DrainTail.append(reinterpret_cast<const char*>(in + from),
                       static_cast<std::size_t>(n - from));
    }
    if (DrainTail.size() > MaxDrainTail) {
      DrainTail.clear();
      DrainTailLong = true;
    }
    PurgeInput();
    DrainQuietAt = Now + DrainQuietMs;
  }
  if (!Socket.Connected || Now >= DrainQuietAt || Now >= DrainEnd) {
    PurgeInput();
    Socket.Unread(reinterpret_cast<const uint8_t*>(DrainTail.data()),
                  static_cast<int32_t>(DrainTail.size()));
    DrainTail.clear();
    Drained = true;
    State = AfterDrain;
  }
}

void TZModem::StepPrologue(bool headerWait, ZState errorState) {
  Status = SavedStatus;
  if (!SilenceArmed) {
    SilenceDeadline = Now + WaitLength(State);
    SilenceArmed = true;
  }
  if (!Socket.Connected || Now >= StatusDue) {
    if (!Socket.Connected || AbortRequested()) {
      CancelTransfer();
      State = errorState;
    }
    ShowStatus(false, false);
    StatusDue = Now + StatusInterval * 10;
  }
  if (!IsEnding(State) && Now >= ProgressDeadline) {
    EndLikeCancel(PsNoProgress);
    return;
  }
  // Every byte that arrives while a state waits moves the end of its silence on.
  const bool input = State != ZState::Draining && IsWaiting(State) && ByteWaiting();
  if (input) SilenceDeadline = Now + WaitLength(State);
  if (headerWait && IsHeaderWait(State)) {
    if (input) {
      ReadHeader();
      if (Status == PsCancelled) State = errorState;
    } else if (Silent()) {
      Status = PsTimeout;
    } else {
      Status = PsHeaderPartial;
    }
  }
}

int TZModem::StepEpilogue(bool /*sending*/) {
  const int result = StepResult(State);
  if (Status == PsHeaderComplete || Status == PsHeaderPartial) Status = PsOk;
  if (HdrState == HeaderState::Complete) HdrState = HeaderState::Lead;
  SavedStatus = Status;
  return result;
}

void TZModem::BeginSteps(bool sending, ZState first) {
  Sending = sending;
  HdrState = HeaderState::Lead;
  ResetCounters();
  StatusBegin();
  StatusDue = Now + StatusInterval * 10;
  ProgressDeadline = Now + NoProgressMs;
  BestPosition = 0;
  AskedPosition = -1;
  AskedCount = 0;
  State = first;
  SavedStatus = 0;
  Status = 0;
  SilenceArmed = false;
  DrainWanted = false;
  Drained = false;
  DrainTailLong = false;
  DrainTail.clear();
}

void TZModem::ReceiveInit() {
  BeginSteps(false, ZState::RecvAnnounce);
  PurgeInput();
  FrameToAnnounce = ZRINIT;
  SawOverAndOut = false;
  Settling = false;
}

int TZModem::ReceiveStep() {
  const ZState entered = State;
  StepPrologue(true, ZState::RecvFailed);
  ReceiveWork();
  if (State != entered) SilenceArmed = false;
  return StepEpilogue(false);
}

void TZModem::Receive() {
  Now = Clock();
  ReceiveInit();
  while (Step(Clock()) != 2) WaitForInput();
}

int TZModem::Step(int64_t now) {
  Now = now;
  // What this wake-up brought: a few bytes that complete nothing, soon after the last
  // ones, are a sender trickling; the next look at the line then waits a little, so a
  // trickle wakes the caller at most ten times a second.
  // Only bytes new to this step count: what an earlier step left (the line end behind a
  // header) is no sign of a trickle.
  const ZState before = State;
  const uint32_t unitsBefore = UnitsRead;
  const bool fresh = Socket.InPos >= Socket.InFill;
  const int32_t arrived =
      fresh && IsWaiting(State) && Socket.FillInput() ? Socket.InFill - Socket.InPos : 0;
  const int result = Sending ? SendStep() : ReceiveStep();
  if (State != before || UnitsRead != unitsBefore || arrived >= TrickleBytes) {
    TinyWakes = 0;
  } else if (arrived > 0 && now - LastInputAt < TrickleGapMs) {
    ++TinyWakes;
  }
  if (arrived > 0) {
    if (TinyWakes >= TrickleWakes) {
      // The next look is due a gap after the last one, and counts as that look.
      HoldInputUntil = LastInputAt + TrickleGapMs;
      LastInputAt = HoldInputUntil;
    } else {
      LastInputAt = now;
    }
  }
  // Streaming subpackets gathered in the output buffer stay there while the frame goes
  // on; these two states never wait for the peer, so they are sent within a few steps.
  const bool streaming = State == ZState::SendPrepare || State == ZState::SendBlock;
  if (!Sending || !streaming || HeldOutput != Socket.OutCount) Socket.FlushBuffer();
  if (result == 2) return 2;
  if (!Socket.Connected) {
    // The link went down during the step: one more step closes the open file with what
    // was written so far and reports it failed.
    if (FileOpen) (void)(Sending ? SendStep() : ReceiveStep());
    return 2;
  }
  return result;
}

// ---- the receiver

void TZModem::RetryAskData() {
  ++RetryCount;
  ++TotalErrors;
  // Counted for the position too: the answer to each request does not start it over.
  if (FilePosition == AskedPosition && ++AskedSilences > MaxSilencesPerPosition) {
    EndLikeCancel(PsNoProgress);
  } else if (RetryCount <= 10) {
    State = ZState::RecvAskData;
  } else {
    Status = PsTooManyErrors;
    State = ZState::RecvFailed;
  }
}

int TZModem::ReceiveWork() {
  const bool timeoutOrBad = Status == PsTimeout || Status == PsCrcError;
  const bool header = Status == PsHeaderComplete;
  auto failUnexpected = [this]() {
    ++TotalErrors;
    ++RetryCount;
    if (RetryCount <= 20) {
      SendAttention();
      State = ZState::RecvAskData;
    } else {
      CancelTransfer();
      Status = PsUnexpected;
      State = ZState::RecvFailed;
    }
  };
  // An end of file where our data does not end: the rest is asked for again, but a
  // sender that insists on it (the data it then sends resets the retry counter) is
  // given up on instead of looping forever.
  auto eofElsewhere = [this, &failUnexpected]() {
    if (++EofMismatches > 20) {
      CancelTransfer();
      Status = PsUnexpected;
      State = ZState::RecvFailed;
    } else {
      failUnexpected();
    }
  };
  switch (State) {
    case ZState::RecvAnnounce:
      // What is still arriving (the end of the sender's last frame, or a header it sent
      // again) is read first, as the wait for a file would read it, but only while it
      // arrives: with nothing waiting the announcement goes out at once.
      if (!Settling) {
        Settling = true;
        SettleUntil = Now + AnnounceDelayMs;
      }
      if (Now < SettleUntil && ByteWaiting()) {
        ReadHeader();
        if (Status == PsCancelled) {
          Settling = false;
          State = ZState::RecvFailed;
        } else if (Status == PsHeaderComplete) {
          Settling = false;
          State = ZState::RecvWaitFile;
          return ReceiveWork();
        }
        break;
      }
      Settling = false;
      CancelCount = 0;
      TxHdr[0] = TxHdr[1] = TxHdr[2] = 0;
      TxHdr[3] = ReceiverFlags;
      SendHexHeader(FrameToAnnounce);
      HdrState = HeaderState::Lead;
      State = ZState::RecvWaitFile;
      break;

    case ZState::RecvWaitFile:
      if (timeoutOrBad) {
        ++RetryCount;
        if (RetryCount < 10) {
          State = ZState::RecvAnnounce;
        } else {
          Status = PsTooManyErrors;
          State = ZState::RecvFinish;
        }
      } else if (header) {
        switch (RxType) {
          case ZRQINIT:
            State = ZState::RecvAnnounce;
            break;
          case ZSINIT:
            RetryCount = 0;
            ClearSubpacketReader();
            if (HeaderWasHex) {
              SkipCount = 0;
              State = ZState::RecvSkipLineEnd;
            } else {
              State = ZState::RecvSinitData;
            }
            break;
          case ZFILE:
            if (LocalManagementOption == 0) {
              ManagementOption = RxHdr[ZF1] != 0 ? RxHdr[ZF1] : ZMNEW;
            }
            RetryCount = 0;
            ClearSubpacketReader();
            State = ZState::RecvFileInfo;
            break;
          case ZFIN:
          case ZCOMPL:
            RetryCount = 0;
            State = ZState::RecvFin;
            break;
          case ZFREECNT:
            SetTxPosition(FreeBytes(DestDir));
            SendHexHeader(ZACK);
            break;
          case ZCOMMAND:
            SendHexHeader(ZNAK);
            break;
          case ZEOF:
            // The sender is still at the end of the last file: the ZRINIT (or ZSKIP)
            // that told it the file was taken did not reach it whole. It is sent again
            // now, not after the header wait with the sender waiting as long.
            State = ZState::RecvAnnounce;
            break;
          default:
            break;
        }
      }
      break;

    case ZState::RecvFileInfo:
    case ZState::RecvSinitData: {
      const bool sinit = State == ZState::RecvSinitData;
      if (ByteWaiting()) {
        if (ReadDataSubpacket(DataBuf.get())) {
          if (Status == PsCrcError) {
            State = ZState::RecvAnnounce;
          } else {
            State = sinit ? ZState::RecvTakeSinit : ZState::RecvDecide;
          }
        } else if (Status == PsCancelled) {
          State = ZState::RecvFailed;
        }
      } else if (Silent()) {
        ++RetryCount;
        if (RetryCount < 10) {
          SendHexHeader(ZNAK);
          if (sinit) {
            HdrState = HeaderState::Lead;
            State = ZState::RecvWaitFile;
          }
        } else {
          Status = PsTimeout;
          State = ZState::RecvFinish;
        }
      }
      break;
    }

    case ZState::RecvTakeSinit:
      std::memset(Attention, 0, sizeof Attention);
      std::memcpy(Attention, DataBuf.get(), std::min<std::size_t>(SubCount, sizeof Attention));
      EscapeControls = (RxHdr[ZF0] & ESCCTL) != 0;
      SendHexHeader(ZACK);
      State = ZState::RecvWaitFile;
      break;

    case ZState::RecvSkipLineEnd:
      if (ByteWaiting()) {
        // A telnet server in text mode sends a NUL after the CR; it is no line-end byte.
        if (NextByte() != 0 && ++SkipCount >= 2) State = ZState::RecvSinitData;
      } else if (Silent()) {
        ++RetryCount;
        ++TotalErrors;
        Status = PsTimeout;
        State = TotalErrors < 10 ? ZState::RecvAnnounce : ZState::RecvFinish;
      }
      break;

    case ZState::RecvAskData:
      // Asking again for the position already asked for, the answer to the first request
      // may be in the input already (a sender that offered the file again has sent it
      // right behind): it is kept, as the rest is ridden out anyway.
      if (!RepositionAsked) PurgeInput();
      // Requests for one position are counted until the file gets past it: a block that
      // always fails its check ends the file instead of being asked for without end.
      if (FilePosition != AskedPosition) {
        AskedPosition = FilePosition;
        AskedCount = 0;
        AskedSilences = 0;
      }
      if (++AskedCount > MaxAsksPerPosition) {
        EndLikeCancel(PsNoProgress);
        break;
      }
      SetTxPosition(FilePosition);
      SendHexHeader(ZRPOS);
      RepositionAsked = true;
      AskDeadline = Now + HeaderWaitMs;
      BytesRemaining = Size - FilePosition;
      BytesDone = FilePosition;
      HdrState = HeaderState::Lead;
      State = ZState::RecvWaitData;
      break;

    case ZState::RecvDecide:
      RepositionAsked = false;
      ParseFileInfo();
      FileEvent(FeReceiveOffered);
      if (AcceptFileProc && !AcceptFileProc(*this)) {
        FrameToAnnounce = ZSKIP;
        Status = PsSkipProtected;
        FileEvent(FeReceiveRefused);
        ShowStatus(false, false);
        State = ZState::RecvAnnounce;
        break;
      }
      PlaceOffer();
      break;

    case ZState::RecvWaitCrc:
      // The sender's answer to the question whether the file already here is the start of
      // the one offered. A sender that offers the file again or stays silent did not get
      // the question; one that cannot answer it proves nothing.
      if (timeoutOrBad || (header && RxType == ZFILE)) {
        if (++ProofAsks < 3) {
          AskProof();
        } else {
          Proof = PrefixProof::Differs;
          PlaceOffer();
        }
      } else if (header && RxType == ZCRC) {
        uint32_t local = 0;
        const bool read = PrefixCrc32(FileName, ProofLength, local);
        Proof =
            read && local == HeaderPosition(RxHdr) ? PrefixProof::Matches : PrefixProof::Differs;
        PlaceOffer();
      } else if (header && RxType != ZRQINIT && RxType != ZRINIT && RxType != ZACK) {
        Proof = PrefixProof::Differs;
        PlaceOffer();
      }
      break;

    case ZState::RecvWaitData:
      if (RepositionAsked && StaleAfterReposition(timeoutOrBad, header)) {
        // After a ZRPOS the sender's earlier stream is still on its way, megabytes of it
        // on a fast link, with the answers to earlier requests in it. Each bad header or
        // old frame answered with another ZRPOS would make the sender cut off the frame
        // that answers this one, without end. They are ridden out; only when the answer
        // has not come within the header wait is the request repeated.
        if (Status == PsTimeout || Now >= AskDeadline) RetryAskData();
        break;
      }
      if (timeoutOrBad) {
        RetryAskData();
      } else if (header) {
        if (RxType == ZDATA && static_cast<int64_t>(RxPosition) == FilePosition) {
          RepositionAsked = false;
          RetryCount = 0;
          ClearSubpacketReader();
          State = ZState::RecvData;
        } else if (RxType == ZFILE) {
          State = ZState::RecvAskData;
        } else if (RxType == ZNAK) {
          ++TotalErrors;
          ++RetryCount;
          if (RetryCount <= 20) {
            State = ZState::RecvAskData;
          } else {
            CancelTransfer();
            Status = PsUnexpected;
            State = ZState::RecvFailed;
          }
        } else if (RxType == ZEOF) {
          Status = PsFileComplete;
          State = ZState::RecvEof;
        } else {
          failUnexpected();
        }
      }
      break;

    case ZState::RecvData:
      if (ByteWaiting()) {
        if (ReadDataSubpacket(DataBuf.get())) {
          switch (Status) {
            case PsEndCrcE:
              if (!StoreReceivedBlock()) {
                State = ZState::RecvFailed;
                break;
              }
              RetryCount = 0;
              HdrState = HeaderState::Lead;
              State = ZState::RecvWaitEof;
              break;
            case PsEndCrcW:
            case PsEndCrcQ: {
              const bool wait = Status == PsEndCrcW;
              if (!StoreReceivedBlock()) {
                State = ZState::RecvFailed;
                break;
              }
              SetTxPosition(FilePosition);
              SendHexHeader(ZACK);
              if (wait) {
                HdrState = HeaderState::Lead;
                State = ZState::RecvWaitData;
              }
              break;
            }
            case PsEndCrcG:
              if (!StoreReceivedBlock()) State = ZState::RecvFailed;
              break;
            default:
              if (TraceProc) {
                TraceProc(*this, ZTrace::BadSubpacket, 0, static_cast<uint32_t>(FilePosition));
              }
              if (RetryCount < 20) {
                SendAttention();
                State = ZState::RecvAskData;
              } else {
                Status = PsBadSubpackets;
                State = ZState::RecvFailed;
              }
              break;
          }
          ClearSubpacketReader();
        } else if (Status == PsCancelled) {
          State = ZState::RecvFailed;
        }
      } else if (Silent()) {
        ++RetryCount;
        if (RetryCount < 20) {
          SendAttention();
          ++TotalErrors;
          ++RetryCount;
          State = ZState::RecvAskData;
        } else {
          State = ZState::RecvFailed;
        }
      }
      break;

    case ZState::RecvWaitEof:
      if (timeoutOrBad) {
        RetryAskData();
      } else if (header) {
        if (RxType == ZEOF) {
          // A file is complete only where the sender says it ends; anywhere else the
          // rest is asked for again.
          if (static_cast<int64_t>(RxPosition) != FilePosition) {
            eofElsewhere();
            break;
          }
          Status = PsFileComplete;
          ShowStatus(false, false);
          NoteProgress(FilePosition);
          CloseReceiveFile();
          FileEvent(Status == PsFileComplete ? FeReceiveComplete : FeReceiveFailed);
          State = ZState::RecvAnnounce;
        } else {
          failUnexpected();
        }
      }
      break;

    case ZState::RecvEof:
      if (static_cast<int64_t>(RxPosition) == FilePosition) {
        NoteProgress(FilePosition);
        CloseReceiveFile();
        FileEvent(Status == PsFileComplete ? FeReceiveComplete : FeReceiveFailed);
        State = ZState::RecvAnnounce;
      } else {
        eofElsewhere();
      }
      break;

    case ZState::RecvFin:
      PurgeInput();
      Socket.ClearOutput();
      SetTxPosition(FilePosition);
      SendHexHeader(ZFIN);
      OCount = 0;
      NoteProgress(FilePosition);
      State = ZState::RecvWaitOO;
      break;

    case ZState::RecvWaitOO:
      if (ByteWaiting()) {
        const uint8_t b = NextByte();
        if (b == 'O') {
          if (++OCount >= 2) {
            SawOverAndOut = true;
            State = ZState::RecvFinish;
          }
        } else if (!IsLineEndByte(b)) {
          // The remote has moved on without its "OO" (a telnet server can lose it as the
          // remote's terminal modes are put back): this byte is its own output, the
          // prompt, and it and what follows stay for the session as after an "OO".
          Socket.Unread(&b, 1);
          SawOverAndOut = true;
          State = ZState::RecvFinish;
        }
      } else if (Socket.Connected && !Silent()) {
        // Nothing delivered yet (a receive of telnet commands only, as a telnet server
        // sends when the remote puts its terminal modes back just as it sends "OO"): the
        // wait for the "O" goes on.
      } else {
        PurgeInput();
        Socket.ClearOutput();
        State = ZState::RecvFinish;
      }
      break;

    case ZState::RecvFailed:
      if (FileOpen) {
        const uint16_t kept = Status;
        CloseReceiveFile();
        Status = kept;
        FileEvent(FeReceiveFailed);
      }
      Socket.FlushBuffer();
      EnterFailure();
      break;

    case ZState::Draining:
      DrainWork();
      break;

    case ZState::RecvFinish:
      StatusEnd();
      // After a clean "OO" the bytes that follow are the remote's own output (its
      // prompt): they stay in the socket for the session to show.
      if (!SawOverAndOut && !Drained) PurgeInput();
      State = ZState::RecvDone;
      break;

    case ZState::RecvDone:
    default:
      break;
  }
  return 0;
}

bool TZModem::StaleAfterReposition(bool timeoutOrBad, bool header) {
  if (timeoutOrBad) return true;
  if (!header) return Now >= AskDeadline;
  const bool here = static_cast<int64_t>(RxPosition) == FilePosition;
  switch (RxType) {
    case ZDATA:
    case ZEOF:
      // The frame or end asked for is taken; one of an earlier request, or the end of
      // the stream that was broken off, is not.
      if (here) return false;
      break;
    case ZFILE:
    case ZNAK:
      // The sender offers the file again or did not understand the request: it did not
      // get it, and is asked again at once.
      return false;
    default:
      break;
  }
  ++TotalErrors;
  return true;
}

void TZModem::ParseFileInfo() {
  const uint8_t* data = DataBuf.get();
  const std::size_t count = SubCount;
  std::size_t end = 0;
  while (end < count && data[end] != 0) ++end;
  // The name is the remote's choice: made safe before anything uses it, and cut to fit
  // the transfer directory with its extension kept.
  const std::string name = SafeReceivedName(std::string(reinterpret_cast<const char*>(data), end));
  const std::string fitted = FitReceivedName(DestDir, name, "", MaxText);
  // An empty name, "." or ".." would open the directory itself or its parent.
  OfferRefusedStatus = PsOk;
  if (name.empty() || name == "." || name == ".." || fitted.empty()) {
    OfferRefusedStatus = PsRefusedName;
  }
  OfferedName = fitted.empty() ? name.substr(0, MaxText) : fitted;
  FileName = (DestDir + OfferedName).substr(0, MaxText);
  std::size_t sizeStart = std::min(end + 1, count);
  std::size_t sizeEnd = sizeStart;
  while (sizeEnd < count && data[sizeEnd] != 0 && data[sizeEnd] != ' ') ++sizeEnd;
  // A size text of any length is hostile input: past 20 digits it cannot be a size.
  std::string sizeText(reinterpret_cast<const char*>(data + sizeStart),
                       std::min<std::size_t>(sizeEnd - sizeStart, 24));
  Size = std::max<int64_t>(TextToInt(sizeText), 0);
  // A file the wire's 32-bit positions cannot carry cannot be received whole.
  if (Size > MaxWireSize && OfferRefusedStatus == PsOk) OfferRefusedStatus = PsFileTooLarge;
  BytesRemaining = Size;
  BytesDone = 0;
  FilePosition = 0;
  Placement = FilePlacement::New;
  PlacedOffset = 0;
  WrittenTo = 0;
  Proof = PrefixProof::NotAsked;
  ProofAsks = 0;
}

void TZModem::OpenReceiveFile() {
  Status = PsOk;
  ProofWanted = false;
  if (OfferRefusedStatus != PsOk) {
    Status = OfferRefusedStatus;
    return;
  }
  const std::string path = DestDir + OfferedName;
  const TExistingFile existing = ProbeExisting(path);
  if (existing.Error != 0) {
    Status = static_cast<uint16_t>(StatusOfErrno(existing.Error));
    return;
  }
  TPlacementCase placement;
  placement.Existing = existing.Kind;
  placement.Length = existing.Length;
  placement.IncomingSize = Size;
  placement.Management = ManagementOption;
  placement.OverwriteAllowed = OverwriteAllowed;
  placement.ResumeAllowed = ResumeAllowed;
  placement.OwnFile = IsOwnFileName(DestDir, OfferedName);
  placement.Proof = Proof;
  const TPlacementDecision decision = DecidePlacement(placement);
  switch (decision.Action) {
    case PlacementAction::Skip:
    case PlacementAction::Refuse:
      Status = decision.Status;
      return;
    case PlacementAction::AskProof:
      ProofWanted = true;
      ProofLength = existing.Length;
      return;
    default:
      break;
  }
  std::string stored;
  int64_t position = 0;
  FilePlacement placed = FilePlacement::New;
  uint16_t status = PsOk;
  TUniqueFd fd = OpenPlaced(decision.Action, DestDir, OfferedName, existing.Length, MaxText, stored,
                            position, placed, status);
  if (!fd.IsOpen()) {
    Status = status;
    return;
  }
  FileName = stored;
  Placement = placed;
  PlacedOffset = placed == FilePlacement::Appended ? existing.Length : 0;
  FileFd = std::move(fd);
  EofMismatches = 0;
  FilePosition = position;
  BytesDone = position;
  BytesRemaining = Size - position;
  BufStart = BufTop = WrittenTo = position;
  BufEnd = position + FileBufferSize;
  FileOpen = true;
}

void TZModem::AskProof() {
  SetTxPosition(ProofLength);
  SendHexHeader(ZCRC);
  HdrState = HeaderState::Lead;
  State = ZState::RecvWaitCrc;
}

void TZModem::PlaceOffer() {
  OpenReceiveFile();
  if (ProofWanted) {
    AskProof();
  } else if (Status == PsOk) {
    FrameToAnnounce = ZRINIT;
    StartTime = SecondsToday(WallClock);
    BestPosition = FilePosition;
    AskedPosition = -1;
    NoteProgress(FilePosition);
    State = ZState::RecvAskData;
  } else if (IsPlacementSkip(Status)) {
    FileEvent(FeReceiveRefused);
    FrameToAnnounce = ZSKIP;
    ShowStatus(false, false);
    State = ZState::RecvAnnounce;
  } else {
    // The transfer directory cannot be written to: no later file would fare better.
    const uint16_t kept = Status;
    FileEvent(FeReceiveFailed);
    CancelTransfer();
    Status = kept;
    State = ZState::RecvFailed;
  }
}

bool TZModem::StoreReceivedBlock() {
  const int32_t count = SubCount;
  bool failed = false;
  if (FilePosition + count > MaxWireSize) {
    // Past what a 32-bit position can name: the sender is lying about the file.
    Status = PsFileTooLarge;
    failed = true;
  } else {
    failed = WriteBlock(DataBuf.get(), count);
  }
  if (failed) {
    const uint16_t kept = Status;
    CancelTransfer();
    Status = kept;
    return false;
  }
  FilePosition += count;
  BytesRemaining -= count;
  BytesDone += count;
  if (FilePosition > BestPosition) NoteProgress(FilePosition);
  return true;
}

}  // namespace warden
