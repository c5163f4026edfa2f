// TZModem: the sender, one file of the file list after another in one batch.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/clock.h"
#include "support/file_access.h"
#include "support/text_utils.h"
#include "zmodem/receive_placement.h"
#include "zmodem/zmodem.h"

namespace warden {
namespace {

// Octal digits without leading zeros; 0 gives no digits at all.
std::string OctalDigits(uint64_t value) {
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
    value >>= 3;
  }
  return digits;
}

}  // namespace

void TZModem::SendInit() {
  FileListPos = 0;
  BeginSteps(true, ZState::SendStart);
}

int TZModem::SendStep() {
  const ZState entered = State;
  StepPrologue(true, ZState::SendFailed);
  SendWork();
  if (State != entered) SilenceArmed = false;
  return StepEpilogue(true);
}

void TZModem::Send() {
  Now = Clock();
  SendInit();
  while (Step(Clock()) != 2) WaitForInput();
}

void TZModem::TakeReceiverFlags() {
  ReceiverBufferSize = static_cast<uint16_t>(RxHdr[ZP0] + 256 * RxHdr[ZP1]);
  Crc32Agreed = (RxHdr[ZF0] & CANFC32) != 0;
  EscapeControls = (RxHdr[ZF0] & ESCCTL) != 0;
}

void TZModem::BuildFileInfo() {
  std::memset(DataBuf.get(), 0, FullBlockSize);
  std::string text = FileNameOnly(FileName);
  text.push_back('\0');
  text += std::to_string(Size);
  text.push_back(' ');
  // Seconds since 1970 UTC; a time before 1970 is sent as none.
  text += OctalDigits(static_cast<uint64_t>(std::max<int64_t>(FileUnixTime, 0)));
  text.push_back('\0');
  const std::size_t length = std::min<std::size_t>(text.size(), FullBlockSize);
  std::memcpy(DataBuf.get(), text.data(), length);
  BlockLength = static_cast<int32_t>(length);
}

uint32_t TZModem::FileCrc32(const std::string& name) {
  const TUniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return 0xFFFFFFFFu;
  uint32_t crc = 0xFFFFFFFFu;
  (void)Crc32OfFile(fd.Get(), std::numeric_limits<int64_t>::max(), crc);
  return crc;
}

void TZModem::NoteAnswered() {
  AnsweredPosition = FilePosition;
  AnsweredUntil = Now + HeaderWaitMs / 2;
}

void TZModem::TakeRepositionRequest(bool countError) {
  if (static_cast<int64_t>(RxPosition) == AnsweredPosition && Now < AnsweredUntil) {
    // The receiver sent it before our answer to the same request reached it: answering
    // again would only cut off the frame it is about to read. A receiver that really lost
    // the answer asks again after its header wait, and is answered then.
    return;
  }
  Reposition(countError);
}

void TZModem::Reposition(bool countError) {
  // Requests for one position are counted until the receiver gets past it: a block that
  // never arrives whole ends the file instead of being sent without end.
  if (static_cast<int64_t>(RxPosition) != AskedPosition) {
    AskedPosition = RxPosition;
    AskedCount = 0;
  }
  if (++AskedCount > MaxAsksPerPosition) {
    EndLikeCancel(PsNoProgress);
    return;
  }
  FilePosition = RxPosition;
  BytesDone = FilePosition;
  BytesRemaining = Size - BytesDone;
  if (countError) ++TotalErrors;
  if (BlockSize > 256) BlockSize = static_cast<uint16_t>(BlockSize / 2);
  BlockSizeReduced = true;
  GoodBlocks = 0;
  Socket.ClearOutput();
  NoteAnswered();
  State = ZState::SendFrame;
}

void TZModem::TakeDataStateHeader(bool countError) {
  if (RxType == ZABORT || RxType == ZCAN) {
    Status = PsCancelled;
    State = ZState::SendFailed;
  } else if (RxType == ZRPOS) {
    TakeRepositionRequest(countError);
  } else {
    SendBinaryHeader(ZNAK);
  }
}

int TZModem::SendWork() {
  const bool timeoutOrBad = Status == PsTimeout || Status == PsCrcError;
  const bool header = Status == PsHeaderComplete;
  switch (State) {
    case ZState::SendStart:
      CancelCount = 0;
      std::memset(Attention, 0, sizeof Attention);
      std::memcpy(Attention, "rz\r", 3);
      SendAttention();
      std::memset(Attention, 0, sizeof Attention);
      std::memset(TxHdr, 0, sizeof TxHdr);
      SendHexHeader(ZRQINIT);
      HdrState = HeaderState::Lead;
      State = ZState::SendWaitReceiver;
      break;

    case ZState::SendWaitReceiver:
      if (timeoutOrBad) {
        ++RetryCount;
        ++TotalErrors;
        if (RetryCount <= 10) {
          SendHexHeader(ZRQINIT);
        } else {
          Status = PsTooManyErrors;
          State = ZState::SendFailed;
        }
      } else if (header) {
        if (RxType == ZRQINIT) {
        } else if (RxType == ZRINIT) {
          TakeReceiverFlags();
          NoteProgress(0);
          State = ZState::SendNextFile;
        } else if (RxType == ZCHALLENGE) {
          std::memcpy(TxHdr, RxHdr, sizeof TxHdr);
          SendHexHeader(ZACK);
        } else {
          SendHexHeader(ZNAK);
        }
      }
      break;

    case ZState::SendNextFile: {
      std::string name;
      if (!NextFileProc || !NextFileProc(*this, name)) {
        State = ZState::SendFin;
        break;
      }
      FileName = name.substr(0, MaxText);
      FileEvent(FeSendOpening);
      OpenSendFile();
      if (Status != PsOk) {
        const uint16_t kept = Status;
        CancelTransfer();
        Status = kept;
        FileEvent(FeSendFailed);
        State = ZState::SendFinish;
        break;
      }
      if (Size > MaxWireSize) {
        // The wire's 32-bit sizes and positions cannot carry it: refused before anything
        // of it is sent; the batch goes on with the next file.
        CloseSendFile();
        Status = PsFileTooLarge;
        FileEvent(FeSendFailed);
        ShowStatus(false, false);
        Status = PsOk;
        break;
      }
      StartTime = SecondsToday(WallClock);
      BestPosition = 0;
      AskedPosition = -1;
      std::memset(TxHdr, 0, sizeof TxHdr);
      TxHdr[ZF1] = ManagementOption;
      TxHdr[ZF0] = ResumeAllowed ? ZCRESUM : 0;
      BuildFileInfo();
      RetryCount = 0;
      State = ZState::SendOffer;
      break;
    }

    case ZState::SendOffer:
      SendBinaryHeader(ZFILE);
      SubpacketEnd = ZCRCW;
      EncodeBlock(DataBuf.get(), BlockLength);
      SendDataSubpacket();
      BytesDone = 0;
      BytesRemaining = 0;
      HdrState = HeaderState::Lead;
      State = ZState::SendWaitPosition;
      break;

    case ZState::SendWaitPosition:
      if (timeoutOrBad) {
        ++RetryCount;
        ++TotalErrors;
        if (RetryCount <= 10) {
          State = ZState::SendOffer;
        } else {
          Status = PsTimeout;
          State = ZState::SendFailed;
        }
      } else if (header) {
        if (RxType == ZSKIP) {
          Status = PsReceiverSkipped;
          ShowStatus(false, false);
          CloseSendFile();
          FileEvent(FeSendSkipped);
          NoteProgress(0);
          State = ZState::SendNextFile;
        } else if (RxType == ZRPOS) {
          FilePosition = RxPosition;
          BytesDone = FilePosition;
          BytesRemaining = Size - BytesDone;
          NoteAnswered();
          NoteProgress(FilePosition);
          State = ZState::SendFrame;
        } else if (RxType == ZCRC) {
          // The receiver asks whether the file it has is the start of this one: the check
          // sum of the first P bytes (all of them for 0), finished as every sender
          // answers it.
          SetTxPosition(SenderFileCrc32(FileFd.Get(), HeaderPosition(RxHdr)));
          SendHexHeader(ZCRC);
        }
      }
      break;

    case ZState::SendFrame:
      WindowCount = 0;
      RetryCount = 0;
      SetTxPosition(FilePosition);
      SendBinaryHeader(ZDATA);
      State = ZState::SendPrepare;
      break;

    case ZState::SendPrepare: {
      if (BlockSizeReduced && ++GoodBlocks > 4) {
        BlockSizeReduced = false;
        BlockSize = FullBlockSize;
      }
      int32_t length = BlockSize;
      EndOfFile = ReadBlock(DataBuf.get(), length);
      if (Status != PsOk) {
        const uint16_t kept = Status;
        CancelTransfer();
        Status = kept;
        State = ZState::SendFailed;
        break;
      }
      if (ReceiverBufferSize != 0) WindowCount += static_cast<uint32_t>(length);
      if (EndOfFile) {
        SubpacketEnd = ZCRCE;
      } else if (ReceiverBufferSize != 0 && WindowCount >= ReceiverBufferSize) {
        SubpacketEnd = ZCRCW;
      } else {
        SubpacketEnd = ZCRCG;
      }
      EncodeBlock(DataBuf.get(), length);
      RetryCount = 0;
      State = ZState::SendBlock;
      break;
    }

    case ZState::SendBlock:
      // Only what has already arrived is looked at: streaming never waits here. A
      // subpacket that only joins others gathered unsent needs no look: nothing reaches
      // the wire before the look ahead of the write that sends them all.
      Status = PsHeaderPartial;
      if (!SubpacketJoinsGathered() && ByteWaiting()) ReadHeader();
      if (Status == PsHeaderPartial || Status == PsOk) {
        SendDataSubpacket();
        if (FilePosition > BestPosition) NoteProgress(FilePosition);
        if (EndOfFile) {
          RetryCount = 0;
          State = ZState::SendEof;
        } else if (SubpacketEnd == ZCRCW) {
          State = ZState::SendWaitAck;
        } else {
          State = ZState::SendPrepare;
        }
      } else if (Status == PsCancelled) {
        State = ZState::SendFailed;
      } else if (Status == PsHeaderComplete) {
        if (RxType != ZRINIT && RxType != ZACK && RxType != ZSKIP) TakeDataStateHeader(true);
      } else if (Status == PsCrcError) {
        SendBinaryHeader(ZNAK);
      }
      break;

    case ZState::SendEof:
      SetTxPosition(FilePosition);
      SendBinaryHeader(ZEOF);
      Socket.FlushBuffer();
      HdrState = HeaderState::Lead;
      State = ZState::SendWaitAfterEof;
      break;

    case ZState::SendWaitAck:
      if (timeoutOrBad) {
        ++TotalErrors;
        State = TotalErrors <= 20 ? ZState::SendFrame : ZState::SendFailed;
      } else if (header) {
        if (RxType == ZACK) {
          State = ZState::SendFrame;
        } else {
          TakeDataStateHeader(true);
        }
      }
      break;

    case ZState::SendWaitAfterEof:
      if (timeoutOrBad) {
        ++RetryCount;
        ++TotalErrors;
        State = RetryCount <= 20 ? ZState::SendEof : ZState::SendFailed;
      } else if (header) {
        if (RxType == ZRINIT || RxType == ZSKIP) {
          NoteProgress(FilePosition);
          CloseSendFile();
          Status = PsOk;
          FileEvent(FeSendComplete);
          State = ZState::SendNextFile;
        } else if (RxType != ZACK) {
          TakeDataStateHeader(false);
        }
      }
      break;

    case ZState::SendFin:
      SetTxPosition(FilePosition);
      SendHexHeader(ZFIN);
      RetryCount = 0;
      HdrState = HeaderState::Lead;
      State = ZState::SendWaitFin;
      break;

    case ZState::SendWaitFin:
      if (header && RxType == ZFIN) {
        Socket.BufWriteStr("OO");
        Socket.FlushBuffer();
      }
      if (header || timeoutOrBad) {
        if (!(header && RxType == ZFIN)) Status = PsOk;
        State = ZState::SendFinish;
      }
      break;

    case ZState::SendFailed:
      if (FileOpen) {
        CloseSendFile();
        FileEvent(FeSendFailed);
      }
      Socket.ClearOutput();
      EnterFailure();
      break;

    case ZState::Draining:
      DrainWork();
      break;

    case ZState::SendFinish:
      StatusEnd();
      State = ZState::SendDone;
      break;

    case ZState::SendDone:
    default:
      break;
  }
  return 0;
}

}  // namespace warden
