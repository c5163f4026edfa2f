/*
 * Moves one file at a time between the disk and a protocol subclass through a single buffer, and
 * keeps the status, the counters and the outcome of each file. ReadBlock and WriteBlock take their
 * place from FilePosition and do not advance it. Both directions share BufStart, BufEnd and
 * BufTop, but BufTop is the last position read when sending and the end of the stored bytes when
 * receiving. Failures are left in Status, which several methods reset on entry, so it must be
 * looked at before the next call.
 */
#include "zmodem/protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/file_access.h"

namespace warden {
namespace {

// Writes all of len bytes; a short count without an error code is reported by done < len.
int WriteAll(int fd, const uint8_t* data, std::size_t len, std::size_t& done) {
  done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusOfErrno(errno);
    }
    // Ends the loop instead of spinning on a write that takes nothing; the result is then 0 with
    // done short of len, so callers must test both.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

TProtocol::TProtocol(TSocketBase& socket)
    : Socket(socket), FileBuf(std::make_unique<uint8_t[]>(FileBufferSize)) {
  Socket.Connected = true;
  // These two hooks get working defaults; StatusProc and FileEventProc may stay empty and are
  // tested before each call.
  NextFileProc = [](TProtocol& p, std::string& name) { return p.NextFromFileList(name); };
  AcceptFileProc = [](TProtocol&) { return true; };
}

TProtocol::~TProtocol() = default;

void TProtocol::FileEvent(uint8_t event) {
  TFileOutcome outcome;
  outcome.Name = FileNameOnly(FileName);
  outcome.Status = Status;
  outcome.Placement = Placement;
  bool ends = true;
  switch (event) {
    case FeReceiveComplete:
      outcome.Result = FileResult::Complete;
      // WrittenTo moves only when the buffer is flushed, so CloseReceiveFile has to run before
      // this event. With 500 bytes appended to a file of 1,000, the outcome says 1,500.
      outcome.Bytes = PlacedOffset + WrittenTo;
      break;
    case FeReceiveFailed:
      // What is in the file, not what arrived: a full disk keeps less.
      outcome.Bytes = PlacedOffset + WrittenTo;
      outcome.Result = outcome.Bytes > 0 ? FileResult::Partial : FileResult::Failed;
      break;
    case FeReceiveRefused:
      // Nothing was stored, so a placement left in the member must not show in the outcome.
      outcome.Placement = FilePlacement::New;
      outcome.Result = IsRefusal(Status) ? FileResult::Refused : FileResult::Skipped;
      break;
    case FeSendComplete:
      outcome.Placement = FilePlacement::New;
      outcome.Result = FileResult::Complete;
      outcome.Bytes = Size;
      break;
    case FeSendFailed:
      outcome.Placement = FilePlacement::New;
      outcome.Bytes = BytesDone;
      outcome.Result = BytesDone > 0 ? FileResult::Partial : FileResult::Failed;
      break;
    case FeSendSkipped:
      outcome.Placement = FilePlacement::New;
      outcome.Result = FileResult::Skipped;
      break;
    default:
      ends = false;
      break;
  }
  // Recorded before the hook runs, so that the hook already finds this file at the end of
  // Outcomes.
  if (ends) Outcomes.push_back(std::move(outcome));
  if (FileEventProc) FileEventProc(*this, event);
}

bool IsRefusal(uint16_t status) {
  switch (status) {
    case PsRefusedNotPlain:
    case PsRefusedName:
    case PsNoFreeName:
    case PsFileTooLarge:
      return true;
    default:
      return false;
  }
}

bool IsPlacementSkip(uint16_t status) {
  switch (status) {
    case PsSkipAbsent:
    case PsSkipProtected:
    case PsSkipIdentical:
      return true;
    default:
      // Every refusal counts here too, so a status added to IsRefusal needs no second entry.
      return IsRefusal(status);
  }
}

void TProtocol::SetFileList(std::vector<uint8_t>* list) {
  FileList = list;
  FileListPos = 0;
}

void TProtocol::SetDestDir(const std::string& dir) {
  DestDir = dir.substr(0, 255);
}

void TProtocol::AllocFileList(std::vector<uint8_t>& buffer, uint16_t size) {
  Status = PsOk;
  // The zero fill makes this a valid empty list: AddFile looks for the terminating zero and finds
  // it at index 0.
  buffer.assign(size, 0);
}

void TProtocol::FreeFileList(std::vector<uint8_t>& buffer) {
  buffer.clear();
  buffer.shrink_to_fit();
}

void TProtocol::AddFile(std::vector<uint8_t>& buffer, const std::string& name) {
  Status = PsOk;
  const std::size_t size = buffer.size();
  std::size_t i = 0;
  while (i + 1 < size && buffer[i] != 0) ++i;
  if (i + 1 >= size || buffer[i] != 0) {
    Status = PsListUnterminated;
    return;
  }
  // Counts a separator even for the first name. In an empty list of 10 bytes a name of 8 fits and
  // one of 9 gives PsListFull, with the list unchanged.
  if (i + name.size() + 1 >= size) {
    Status = PsListFull;
    return;
  }
  if (i > 0) buffer[i++] = ';';
  std::memcpy(buffer.data() + i, name.data(), name.size());
  buffer[i + name.size()] = 0;
}

// FileListPos rests on the byte that ended the previous name. For "a;b" it goes from 0 to 1 and
// then to 3, where the zero ends the list. False with PsOk means no more names; false with
// PsListUnterminated means no end was found within the limit.
bool TProtocol::NextFromFileList(std::string& name) {
  Status = PsOk;
  name.clear();
  if (FileList == nullptr || FileListPos >= FileList->size()) return false;
  const std::vector<uint8_t>& list = *FileList;
  if (list[FileListPos] == 0) return false;
  std::size_t pos = FileListPos;
  if (pos != 0) ++pos;  // the ";" before this name
  // The 65535 bound keeps the index within the 16-bit FileListPos.
  const std::size_t limit = std::min<std::size_t>({pos + 256, 65535, list.size() - 1});
  for (std::size_t i = pos; i <= limit; ++i) {
    if (list[i] == ';' || list[i] == 0) {
      name.assign(reinterpret_cast<const char*>(list.data() + pos), i - pos);
      FileListPos = static_cast<uint16_t>(i);
      return true;
    }
  }
  Status = PsListUnterminated;
  return false;
}

void TProtocol::ShowStatus(bool starting, bool ending) {
  // The display never sees PsHeaderPartial, and whatever the hook does to Status is undone
  // afterwards.
  const uint16_t kept = Status;
  if (Status == PsHeaderPartial) Status = PsOk;
  if (StatusProc) StatusProc(*this, starting, ending);
  Status = kept;
}

// Calls nest: only the outermost pair reports starting and ending, and ResetCounters keeps Size
// and BytesRemaining while a level is open.
void TProtocol::StatusBegin() {
  ShowStatus(StatusLevel == 0, false);
  ++StatusLevel;
}

void TProtocol::StatusEnd() {
  if (StatusLevel == 0) return;
  --StatusLevel;
  ShowStatus(false, StatusLevel == 0);
}

void TProtocol::ResetCounters() {
  if (StatusLevel == 0) {
    Size = 0;
    BytesRemaining = 0;
  }
  BytesDone = 0;
  RetryCount = 0;
  TotalErrors = 0;
}

void TProtocol::OpenSendFile() {
  Status = PsOk;
  if (FileOpen) return;
  if (FileName.empty()) {
    Status = PsNoFileName;
    return;
  }
  // Read-only: a file the sysop may read is sendable whether or not it is writable. Not
  // blocking, so that a FIFO named by mistake is refused instead of waiting for a writer.
  TUniqueFd fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) {
    Status = static_cast<uint16_t>(StatusOfErrno(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Status = static_cast<uint16_t>(StatusOfErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return;
  }
  (void)::fcntl(fd.Get(), F_SETFL, 0);
  FileFd = std::move(fd);
  Size = st.st_size;
  BytesRemaining = Size;
  BytesDone = 0;
  ShowStatus(false, false);
  FileUnixTime = st.st_mtime;
  // An empty window forces the first ReadBlock that asks for bytes to fill the buffer.
  BufStart = BufEnd = BufTop = 0;
  EofFlag = false;
  FileOpen = true;
}

// The buffer at data must have room for the length asked for, not just the length returned,
// because the copy is made before the end of the file shortens it. A read error also returns true,
// with length 0, so Status tells it from the end.
bool TProtocol::ReadBlock(uint8_t* data, int32_t& length) {
  Status = PsOk;
  const int64_t p = FilePosition;
  length = std::clamp<int32_t>(length, 0, FileBufferSize);
  if (p > BufEnd) BufEnd = p;
  if (p < BufTop) BufEnd = p;  // a step back always refills
  if (p + length > BufEnd) {
    // Bytes already read ahead are moved to the front. With a window of 0 to 32,768, a block of
    // 1,024 at 32,000 keeps 768 bytes and reads 32,000 more from offset 32,768.
    const int64_t keep = std::clamp<int64_t>(BufEnd - p, 0, FileBufferSize);
    if (keep > 0) std::memmove(FileBuf.get(), FileBuf.get() + (p - BufStart), keep);
    const std::size_t want = static_cast<std::size_t>(FileBufferSize - keep);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(FileFd.Get(), FileBuf.get() + keep + got, want - got,
                          static_cast<off_t>(BufEnd + static_cast<int64_t>(got)));
      if (n < 0) {
        if (errno == EINTR) continue;
        Status = static_cast<uint16_t>(StatusOfErrno(errno));
        length = 0;
        return true;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    BufStart = p;
    BufEnd = p + FileBufferSize;
    // The end shows only when a refill comes up short. A file of exactly 32,768 bytes fills the
    // buffer without setting EofFlag, so its last block is an empty one at 32,768.
    if (got < want) {
      EofPosition = p + keep + static_cast<int64_t>(got);
      EofFlag = true;
    } else {
      EofFlag = false;
    }
  }
  std::memcpy(data, FileBuf.get() + (p - BufStart), static_cast<std::size_t>(length));
  BufTop = p;
  if (EofFlag && p + length >= EofPosition) {
    length = static_cast<int32_t>(std::max<int64_t>(EofPosition - p, 0));
    return true;
  }
  return false;
}

void TProtocol::CloseSendFile() {
  if (!FileOpen) return;
  FileFd.Reset();
  FileOpen = false;
}

bool TProtocol::WriteBlock(const uint8_t* data, int32_t length) {
  Status = PsOk;
  if (!FileOpen) {
    Status = PsNotOpen;
    return true;
  }
  const int64_t p = FilePosition;
  length = std::clamp<int32_t>(length, 0, FileBufferSize);
  // A block that does not fit first flushes everything before it, then the window restarts at its
  // position. The flush goes to the descriptor's own offset, not to FilePosition, so blocks must
  // arrive in sequence. On failure the new block is not stored.
  if (p + length > BufEnd) {
    const std::size_t pending = static_cast<std::size_t>(p - BufStart);
    std::size_t done = 0;
    const int result = WriteAll(FileFd.Get(), FileBuf.get(), pending, done);
    WrittenTo = BufStart + static_cast<int64_t>(done);
    if (result != 0 || done < pending) {
      // What reached the file is not written again by the close: the rest moves to the
      // buffer's start.
      std::memmove(FileBuf.get(), FileBuf.get() + done, pending - done);
      BufStart += static_cast<int64_t>(done);
      Status = static_cast<uint16_t>(result != 0 ? result : PsShortWrite);
      return true;
    }
    BufStart = p;
    BufEnd = p + FileBufferSize;
    BufTop = p;
  }
  std::memcpy(FileBuf.get() + (p - BufStart), data, static_cast<std::size_t>(length));
  BufTop += length;
  return false;
}

// Writes what is still buffered, including the rest left by a failed WriteBlock, and settles
// WrittenTo. When all of it is written, Status keeps the code it had.
void TProtocol::CloseReceiveFile() {
  if (!FileOpen) return;
  const std::size_t pending = static_cast<std::size_t>(std::max<int64_t>(BufTop - BufStart, 0));
  std::size_t done = 0;
  const int result = WriteAll(FileFd.Get(), FileBuf.get(), pending, done);
  WrittenTo = BufStart + static_cast<int64_t>(done);
  if (result != 0 || done < pending) Status = static_cast<uint16_t>(result);
  FileFd.Reset();
  FileOpen = false;
}

}  // namespace warden
