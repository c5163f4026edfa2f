#pragma once
// The protocol-independent half of a file transfer: the status code and counters the
// progress display reads, the hooks through which the caller watches and steers a
// transfer, the list of files to send, and buffered reading and writing of the one file
// in transit. A concrete protocol (TZModem) implements the transfer operations.
//
// Sizes and positions are 64-bit here although the wire carries 32 bits: a file of 2 to
// 4 GiB must count up, not go negative, and a larger one must be recognised as such.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_base.h"
#include "support/clock.h"
#include "support/unique_fd.h"
#include "zmodem/transfer_outcome.h"

namespace warden {

// Status codes of a transfer. File-system failures pass their own small codes through
// (2 not found, 5 access denied, 1000 + errno otherwise).
enum : uint16_t {
  PsOk = 0,
  PsNoFileName = 2,
  PsListFull = 8,
  PsShortWrite = 101,
  PsNotOpen = 103,
  PsTimeout = 2923,
  PsCancelled = 9902,
  PsLongSubpacket = 9907,
  PsFileComplete = 9908,
  PsCrcError = 9915,
  PsUnexpected = 9920,
  PsListUnterminated = 9921,
  PsEndCrcE = 9925,
  PsEndCrcW = 9926,
  PsEndCrcQ = 9927,
  PsEndCrcG = 9928,
  PsBadSubpackets = 9929,
  PsReceiverSkipped = 9930,
  PsSkipAbsent = 9932,
  PsSkipProtected = 9933,
  PsTooManyErrors = 9934,
  PsHeaderComplete = 9937,
  PsHeaderPartial = 9938,
  // The file could not get past a point: too many requests for the same position, or a
  // minute without any forward progress.
  PsNoProgress = 9940,
};

// Status of a file too large for the wire's 32-bit sizes (the platform's EFBIG).
inline constexpr uint16_t PsFileTooLarge = 1000 + 27;
// Status of a write that found the disk full (the platform's ENOSPC).
inline constexpr uint16_t PsDiskFull = 1000 + 28;

// Why an offered file was not received, beyond the sender's own skips.
enum : uint16_t {
  // The name stands for a link, a hard-linked file, a directory, a FIFO or a device.
  PsRefusedNotPlain = 9950,
  // The offered name is empty, "." or "..", or too long for the transfer directory.
  PsRefusedName = 9951,
  // The file is already here whole, proven by its check sum.
  PsSkipIdentical = 9952,
  // Every free new name beside an existing file is taken.
  PsNoFreeName = 9953,
};

// Whether a status ends an offered file as refused by the receiver (the name or the size
// cannot be taken), and whether it ends it as a skip or a refusal, with the batch going
// on.
bool IsRefusal(uint16_t status);
bool IsPlacementSkip(uint16_t status);

// File events passed to FileEventProc.
enum : uint8_t {
  FeReceiveOffered = 0,
  FeReceiveComplete = 1,
  FeReceiveFailed = 2,
  FeReceiveRefused = 3,
  FeSendOpening = 4,
  FeSendComplete = 5,
  FeSendFailed = 6,
  FeSendSkipped = 7,
};

// The largest size and position the wire's unsigned 32-bit fields can carry.
inline constexpr int64_t MaxWireSize = 0xFFFFFFFFll;
inline constexpr int32_t FileBufferSize = 32768;

class TProtocol {
 public:
  explicit TProtocol(TSocketBase& socket);
  virtual ~TProtocol();
  TProtocol(const TProtocol&) = delete;
  TProtocol& operator=(const TProtocol&) = delete;

  virtual void SendInit() = 0;
  virtual int SendStep() = 0;
  virtual void Send() = 0;
  virtual void ReceiveInit() = 0;
  virtual int ReceiveStep() = 0;
  virtual void Receive() = 0;

  virtual void OpenSendFile();
  // Reads the block at FilePosition; length in and out. True for the last block.
  virtual bool ReadBlock(uint8_t* data, int32_t& length);
  virtual void CloseSendFile();
  virtual void OpenReceiveFile() = 0;
  // Stores the block at FilePosition. True when it failed.
  virtual bool WriteBlock(const uint8_t* data, int32_t length);
  virtual void CloseReceiveFile();
  virtual void ShowStatus(bool starting, bool ending);

  // Setup by the caller.
  void SetStatusProc(std::function<void(TProtocol&, bool, bool)> proc) {
    StatusProc = std::move(proc);
  }
  // The list belongs to the caller and must outlive the transfer.
  void SetFileList(std::vector<uint8_t>* list);
  void SetDestDir(const std::string& dir);
  void AllocFileList(std::vector<uint8_t>& buffer, uint16_t size);
  void FreeFileList(std::vector<uint8_t>& buffer);
  void AddFile(std::vector<uint8_t>& buffer, const std::string& name);
  // The default NextFileProc: the next name of the file list.
  bool NextFromFileList(std::string& name);

  void StatusBegin();
  void StatusEnd();
  void ResetCounters();
  bool AbortRequested() const { return false; }

  uint16_t Status = 0;
  TSocketBase& Socket;
  std::function<void(TProtocol&, bool starting, bool ending)> StatusProc;
  std::function<bool(TProtocol&, std::string& name)> NextFileProc;
  std::function<void(TProtocol&, uint8_t event)> FileEventProc;
  std::function<bool(TProtocol&)> AcceptFileProc;

  uint16_t HeaderTimeout = 1000;
  uint8_t MaxRetries = 10;
  uint16_t BlockSize = 128;
  std::string FileName;
  int64_t Size = 0;
  // The file's modification time in seconds since 1970 UTC, as the offer carries it.
  int64_t FileUnixTime = 0;
  int64_t BytesRemaining = 0;
  int64_t BytesDone = 0;
  uint16_t RetryCount = 0;
  // Wide enough never to wrap, however long a link keeps failing.
  uint32_t TotalErrors = 0;
  int32_t StartTime = 0;
  // The time of day StartTime is read from.
  ClockSource WallClock = SystemClock;
  uint8_t StatusLevel = 0;
  uint16_t StatusInterval = 100;
  std::vector<uint8_t>* FileList = nullptr;
  uint16_t FileListPos = 0;
  std::string DestDir;
  // One entry per file the transfer touched, in order, for the closing summary.
  std::vector<TFileOutcome> Outcomes;
  // How the file in transit was placed, and where the transfer's position 0 lies in it
  // (the old length when appended to, 0 otherwise).
  FilePlacement Placement = FilePlacement::New;
  int64_t PlacedOffset = 0;
  // Receiving: the transfer position up to which the file holds what arrived.
  int64_t WrittenTo = 0;

  // Reports a file event to FileEventProc; an event that ends a file (complete, failed,
  // refused, skipped) is recorded in Outcomes first, with the status that ended it.
  void FileEvent(uint8_t event);

 protected:
  // The file in transit.
  TUniqueFd FileFd;
  std::unique_ptr<uint8_t[]> FileBuf;
  int64_t BufStart = 0;
  int64_t BufEnd = 0;
  int64_t BufTop = 0;

 public:
  int64_t FilePosition = 0;
  int64_t EofPosition = 0;
  bool EofFlag = false;
  bool FileOpen = false;
};

}  // namespace warden
