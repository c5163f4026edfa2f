#include "support/file_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace warden {

TFileBuffer::TFileBuffer(int bufferSize, const FileOps& ops) : Capacity(bufferSize), File(ops) {}

TFileBuffer::~TFileBuffer() {
  Close();
}

bool TFileBuffer::Open(const std::string& name, int recordSize, OpenKind kind, uint8_t mode,
                       int64_t start) {
  RecordBytes = recordSize;
  WasCreated = false;
  if (Opened) Close();
  Failed = false;
  if (recordSize < 1 || Capacity < 1) return false;

  switch (kind) {
    case OpenKind::Existing:
      if (!RetryOpen(File, name, 1, mode)) return false;
      break;
    case OpenKind::ExistingOrCreate:
    case OpenKind::ExistingOrCreateAtEnd:
      if (RetryOpen(File, name, 1, mode)) break;
      if (FileIsPresent(name)) return false;
      [[fallthrough]];
    case OpenKind::Create:
      if (!RetryCreate(File, name, 1, mode)) return false;
      WasCreated = true;
      break;
    default:
      return false;
  }

  bool placed = true;
  if (kind == OpenKind::ExistingOrCreateAtEnd) {
    int64_t size = File.SizeInRecords();
    placed = size >= 0 && RetrySeek(File, size);
  }
  if (placed && start != 0) placed = RetrySeek(File, start);
  if (!placed) {
    File.Close();
    return false;
  }

  try {
    Buffer = std::make_unique<uint8_t[]>(static_cast<std::size_t>(Capacity));
  } catch (const std::bad_alloc&) {
    File.Close();
    return false;
  }
  if (!Refill()) {
    File.Close();
    Buffer.reset();
    return false;
  }
  Opened = true;
  return true;
}

bool TFileBuffer::Refill() {
  Position = 0;
  BytesInBuffer = 0;
  BufferStart = File.PositionInRecords();
  int got = 0;
  if (BufferStart < 0 || !RetryRead(File, Buffer.get(), Capacity, got)) {
    // Reading stops here: a reader looping until AtEnd must not spin on a broken file.
    BufferStart = std::max<int64_t>(BufferStart, 0);
    BufferEnd = BufferStart;
    AtFileEnd = true;
    Failed = true;
    return false;
  }
  BytesInBuffer = got;
  BufferEnd = BufferStart + got;
  AtFileEnd = got < Capacity || BufferEnd >= File.SizeInRecords();
  return true;
}

int TFileBuffer::ReadBytes(void* destination, int count) {
  if (!Opened || destination == nullptr || count <= 0) return 0;
  if (BytesInBuffer - Position < count) {
    if (AtFileEnd) {
      count = BytesInBuffer - Position;
    } else {
      count = std::min(count, Capacity);
      // Refill from the first byte not yet handed out, so a record never comes out split.
      if (!RetrySeek(File, BufferStart + Position)) {
        Failed = true;
        AtFileEnd = true;
        BufferEnd = BufferStart + Position;
        BytesInBuffer = Position;
        return 0;
      }
      Refill();
      count = std::min(count, BytesInBuffer);
    }
  }
  if (count > 0) std::memcpy(destination, Buffer.get() + Position, static_cast<std::size_t>(count));
  Position += count;
  return count;
}

bool TFileBuffer::ReadRecord(void* destination) {
  return ReadBytes(destination, RecordBytes) == RecordBytes;
}

bool TFileBuffer::AtEnd() const {
  return !Opened || (BufferStart + Position >= BufferEnd && AtFileEnd);
}

void TFileBuffer::Close() {
  File.Close();
  Buffer.reset();
  Opened = false;
}

}  // namespace warden
