#include "support/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/clock.h"
#include "support/termination.h"

namespace warden {

int StatusOfErrno(int error) {
  switch (error) {
    case 0:
      return StatusOk;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return StatusAccessDenied;
    case EACCES:
    case EPERM:
      return StatusNoPermission;
    case ENOENT:
    case ENOTDIR:
      return StatusNotFound;
    case ELOOP:
      return StatusNotPlainFile;
    default:
      return StatusFailed + error;
  }
}

int AccessFlags(uint8_t mode) {
  switch (mode & 3) {
    case 0:
      return O_RDONLY;
    case 1:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

int SystemOpen(const std::string& name, int flags, int perms, int& fd_out) {
  for (;;) {
    fd_out = ::open(name.c_str(), flags, perms);
    if (fd_out >= 0) return StatusOk;
    if (errno != EINTR) return StatusOfErrno(errno);
    HonourTermination();
  }
}

int SystemSeek(int fd, int64_t offset) {
  if (offset < 0) return StatusOfErrno(EINVAL);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return StatusOfErrno(errno);
  return StatusOk;
}

int SystemRead(int fd, void* buffer, std::size_t bytes, std::size_t& done) {
  done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < bytes) {
    ssize_t got = ::read(fd, out + done, bytes - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) {
        HonourTermination();
        continue;
      }
      return StatusOfErrno(errno);
    }
    done += static_cast<std::size_t>(got);
  }
  return StatusOk;
}

int SystemWrite(int fd, const void* buffer, std::size_t bytes, std::size_t& done) {
  done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < bytes) {
    ssize_t put = ::write(fd, in + done, bytes - done);
    if (put < 0) {
      if (errno == EINTR) {
        HonourTermination();
        continue;
      }
      return StatusOfErrno(errno);
    }
    if (put == 0) return StatusOfErrno(EIO);
    done += static_cast<std::size_t>(put);
  }
  return StatusOk;
}

void SystemWait(int ms) {
  SleepMs(ms);
}

TFile::~TFile() {
  Close();
}

TFile::TFile(TFile&& other) noexcept
    : Name(std::move(other.Name)),
      RecordSize(other.RecordSize),
      Fd(std::exchange(other.Fd, -1)),
      Ops(other.Ops) {}

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    Close();
    Name = std::move(other.Name);
    RecordSize = other.RecordSize;
    Fd = std::exchange(other.Fd, -1);
    Ops = other.Ops;
  }
  return *this;
}

void TFile::Close() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

int64_t TFile::SizeInRecords() const {
  struct stat info {};
  if (Fd < 0 || RecordSize < 1 || ::fstat(Fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size) / RecordSize;
}

int64_t TFile::PositionInRecords() const {
  if (Fd < 0 || RecordSize < 1) return -1;
  off_t at = ::lseek(Fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  return static_cast<int64_t>(at) / RecordSize;
}

bool TFile::Truncate() {
  if (Fd < 0) return false;
  return ::ftruncate(Fd, 0) == 0 && ::lseek(Fd, 0, SEEK_SET) == 0;
}

namespace {

// Repeats one attempt while the file is refused, waiting after every refusal.
template <typename Attempt>
int WithRetries(const FileOps& ops, Attempt attempt) {
  int status = StatusAccessDenied;
  for (int tries = 0; tries < RetryCount && status == StatusAccessDenied; ++tries) {
    status = attempt();
    if (status == StatusAccessDenied) ops.Wait(RetryDelay);
  }
  return status;
}

bool OpenWithRetries(TFile& file, const std::string& name, int recordSize, uint8_t mode,
                     int extraFlags) {
  file.Close();
  file.Name = name;
  file.RecordSize = recordSize;
  file.OpenStatus = StatusNotFound;
  if (recordSize < 1 || name.empty()) return false;
  int fd = -1;
  int status = WithRetries(file.Ops, [&] {
    int access = extraFlags & O_CREAT ? O_RDWR : AccessFlags(mode);
    int noFollow = access == O_RDONLY ? 0 : O_NOFOLLOW;
    // Non-blocking for the open only: a FIFO put where a file belongs must not hold the
    // open (read-only) or any later read (read-write) until some writer comes along.
    int result = file.Ops.Open(
        name, access | extraFlags | noFollow | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666, fd);
    return result;
  });
  file.OpenStatus = status;
  if (status != StatusOk) return false;
  file.Fd = fd;
  // Only plain files hold records: a directory opens for reading on Linux, and a FIFO or
  // a device in a file's place would block the reads that follow.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.Close();
    file.OpenStatus = StatusNotPlainFile;
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

}  // namespace

bool RetryOpen(TFile& file, const std::string& name, int recordSize, uint8_t mode) {
  return OpenWithRetries(file, name, recordSize, mode, 0);
}

bool RetryCreate(TFile& file, const std::string& name, int recordSize, uint8_t mode) {
  return OpenWithRetries(file, name, recordSize, mode, O_CREAT | O_TRUNC);
}

bool RetryCreateNew(TFile& file, const std::string& name, int recordSize, uint8_t mode) {
  return OpenWithRetries(file, name, recordSize, mode, O_CREAT | O_EXCL);
}

bool RetrySeek(TFile& file, int64_t recordPosition) {
  if (!file.IsOpen() || recordPosition < 0) return false;
  int64_t offset = recordPosition * file.RecordSize;
  return WithRetries(file.Ops, [&] { return file.Ops.Seek(file.Fd, offset); }) == StatusOk;
}

bool RetryRead(TFile& file, void* buffer, int recordCount, int& recordsRead) {
  recordsRead = 0;
  if (!file.IsOpen() || recordCount < 0 || (buffer == nullptr && recordCount > 0)) return false;
  const std::size_t wanted =
      static_cast<std::size_t>(recordCount) * static_cast<std::size_t>(file.RecordSize);
  std::size_t done = 0;
  int status = WithRetries(file.Ops, [&] {
    std::size_t got = 0;
    int result = file.Ops.Read(file.Fd, static_cast<char*>(buffer) + done, wanted - done, got);
    done += got;
    return result;
  });
  recordsRead = static_cast<int>(done / static_cast<std::size_t>(file.RecordSize));
  return status == StatusOk;
}

bool RetryWrite(TFile& file, const void* buffer, int recordCount, int& recordsWritten) {
  recordsWritten = 0;
  if (!file.IsOpen() || recordCount < 0 || (buffer == nullptr && recordCount > 0)) return false;
  const std::size_t wanted =
      static_cast<std::size_t>(recordCount) * static_cast<std::size_t>(file.RecordSize);
  std::size_t done = 0;
  int status = WithRetries(file.Ops, [&] {
    std::size_t put = 0;
    int result =
        file.Ops.Write(file.Fd, static_cast<const char*>(buffer) + done, wanted - done, put);
    done += put;
    return result;
  });
  recordsWritten = static_cast<int>(done / static_cast<std::size_t>(file.RecordSize));
  return status == StatusOk;
}

bool MakePath(const std::string& name) {
  std::string rest = WithTrailingSlash(name);
  if (DirectoryIsPresent(rest)) return true;
  std::string prefix;
  for (std::size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    prefix += rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
    if (DirectoryIsPresent(prefix)) continue;
    // Another process may have made it in the meantime; only a missing directory fails.
    if (::mkdir(prefix.c_str(), 0777) != 0 && !DirectoryIsPresent(prefix)) return false;
  }
  return true;
}

std::string WithTrailingSlash(const std::string& name) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return name;
  return name + "/";
}

std::string FileNameOnly(const std::string& path) {
  std::size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return path;
  return path.substr(last + 1);
}

bool WriteAllBytes(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool RemoveFile(const std::string& name) {
  return !name.empty() && ::unlink(name.c_str()) == 0;
}

bool FileIsPresent(const std::string& name) {
  return !name.empty() && ::access(name.c_str(), F_OK) == 0;
}

bool DirectoryIsPresent(const std::string& name) {
  if (name.empty()) return false;
  std::string probe = name;
  while (!probe.empty() && probe.back() == '/') probe.pop_back();
  probe += "/.";
  struct stat info {};
  return ::stat(probe.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RealDirectoryIsPresent(const std::string& name) {
  std::string probe = name;
  while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
  struct stat info {};
  return !probe.empty() && ::lstat(probe.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace warden
