#pragma once
// Reads a file of fixed-size records through one large buffer, so that thousands of small
// records cost a few large reads. Opens through the retrying shared-open helpers.
#include <cstdint>
#include <memory>
#include <string>

#include "support/file_access.h"

namespace warden {

enum class OpenKind : int {
  Existing = 1,          // fail when the file cannot be opened
  ExistingOrCreate = 2,  // create it when no file of that name exists
  ExistingOrCreateAtEnd = 3,
  Create = 4,  // create, truncating an existing file
};

class TFileBuffer {
 public:
  // The file is opened and read through `ops`.
  explicit TFileBuffer(int bufferSize, const FileOps& ops = {});
  ~TFileBuffer();
  TFileBuffer(const TFileBuffer&) = delete;
  TFileBuffer& operator=(const TFileBuffer&) = delete;

  // True when the file is open and the first buffer is loaded. start 0 means none.
  [[nodiscard]] bool Open(const std::string& name, int recordSize, OpenKind kind, uint8_t mode,
                          int64_t start = 0);
  // True only when a whole record was read.
  bool ReadRecord(void* destination);
  // Copies up to count bytes; returns how many.
  int ReadBytes(void* destination, int count);
  // Every byte of the file has been handed out (or reading failed).
  bool AtEnd() const;
  void Close();

  bool IsOpen() const { return Opened; }
  bool Created() const { return WasCreated; }
  // A refill read failed; reading stopped there.
  bool ReadFailed() const { return Failed; }
  // Why the last Open failed (StatusNotFound for a file that is not there), or StatusOk.
  int OpenStatus() const { return File.OpenStatus; }
  int RecordSize() const { return RecordBytes; }
  int BufferSize() const { return Capacity; }

 private:
  bool Refill();

  int RecordBytes = 1;
  int Capacity;
  std::unique_ptr<uint8_t[]> Buffer;
  int BytesInBuffer = 0;
  int64_t BufferStart = 0;
  int64_t BufferEnd = 0;
  int Position = 0;
  bool AtFileEnd = false;
  bool Opened = false;
  bool WasCreated = false;
  bool Failed = false;
  TFile File;
};

}  // namespace warden
