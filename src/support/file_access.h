#pragma once
// Shared-file access with retries while another process refuses the file, and path helpers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace warden {

inline constexpr int RetryCount = 30;
inline constexpr int RetryDelay = 100;  // milliseconds

// PC-style open modes: low two bits access (0 read, 1 write, 2 read-write), bits 4-6 sharing.
// Only the access bits take effect on Linux.
inline constexpr uint8_t ModeShared = 66;      // read-write, deny none
inline constexpr uint8_t ModeExclusive = 18;   // read-write, exclusive
inline constexpr uint8_t ModeSharedRead = 64;  // read only, deny none: files Warden only reads

// Status codes of one file operation.
inline constexpr int StatusOk = 0;
inline constexpr int StatusNotFound = 2;
// Refused for the moment (a lock or a busy file): the only status that is retried.
inline constexpr int StatusAccessDenied = 5;
// The account may not have the file: waiting never changes that, so it is not retried.
inline constexpr int StatusNoPermission = 13;
// The name is there but is no plain file (a directory, FIFO, device or, where Warden
// writes, a symbolic link).
inline constexpr int StatusNotPlainFile = 14;

// One attempt of each system operation, giving a status; the retry helpers repeat an
// attempt while it returns StatusAccessDenied and wait with Wait between attempts.
// A file is opened, read and written through the operations it holds (the system's unless
// it was handed others); tests hand in members that simulate a file another process holds.
int SystemOpen(const std::string& name, int flags, int perms, int& fd_out);
int SystemSeek(int fd, int64_t offset);
// Reads until `bytes` are read or the file ends; `done` counts what arrived.
int SystemRead(int fd, void* buffer, std::size_t bytes, std::size_t& done);
int SystemWrite(int fd, const void* buffer, std::size_t bytes, std::size_t& done);
void SystemWait(int ms);

struct FileOps {
  int (*Open)(const std::string& name, int flags, int perms, int& fd_out) = SystemOpen;
  int (*Seek)(int fd, int64_t offset) = SystemSeek;
  int (*Read)(int fd, void* buffer, std::size_t bytes, std::size_t& done) = SystemRead;
  int (*Write)(int fd, const void* buffer, std::size_t bytes, std::size_t& done) = SystemWrite;
  void (*Wait)(int ms) = SystemWait;
};

// An open file with a record size: positions and counts are in records. Owns its descriptor.
class TFile {
 public:
  TFile() = default;
  explicit TFile(const FileOps& ops) : Ops(ops) {}
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;

  bool IsOpen() const { return Fd >= 0; }
  void Close();
  // Size of the file in whole records, or -1.
  int64_t SizeInRecords() const;
  // Current position in whole records, or -1.
  int64_t PositionInRecords() const;
  bool Truncate();  // to zero length

  std::string Name;
  int RecordSize = 1;
  int Fd = -1;
  // How the last open ended: StatusOk, or why it failed (after any retries).
  int OpenStatus = StatusOk;
  FileOps Ops;
};

// Status of a failed system call: EBUSY, ETXTBSY and EAGAIN (a file held by another
// process) are StatusAccessDenied, EACCES and EPERM StatusNoPermission, ENOENT and
// ENOTDIR StatusNotFound, ELOOP (a link where Warden writes) StatusNotPlainFile,
// anything else StatusFailed + errno.
inline constexpr int StatusFailed = 1000;
int StatusOfErrno(int error);

// The open flags the access bits of a mode stand for (O_RDONLY, O_WRONLY, O_RDWR).
int AccessFlags(uint8_t mode);

// Opens that may write (any mode but read-only, and every create) never follow a symbolic
// link in the last part of the name: a link planted there by whoever can write the
// directory would point Warden's writes at any file its account may change.
[[nodiscard]] bool RetryOpen(TFile& file, const std::string& name, int recordSize, uint8_t mode);
[[nodiscard]] bool RetryCreate(TFile& file, const std::string& name, int recordSize, uint8_t mode);
// Creates a file that must not exist yet (a name that is taken, by a file or a link, fails).
[[nodiscard]] bool RetryCreateNew(TFile& file, const std::string& name, int recordSize,
                                  uint8_t mode);
[[nodiscard]] bool RetrySeek(TFile& file, int64_t recordPosition);
[[nodiscard]] bool RetryRead(TFile& file, void* buffer, int recordCount, int& recordsRead);
[[nodiscard]] bool RetryWrite(TFile& file, const void* buffer, int recordCount,
                              int& recordsWritten);

// Writes all `size` bytes to `fd`, going on after a signal; false when a write fails, with
// errno telling why.
[[nodiscard]] bool WriteAllBytes(int fd, const void* data, std::size_t size);
[[nodiscard]] inline bool WriteAllBytes(int fd, const std::string& bytes) {
  return WriteAllBytes(fd, bytes.data(), bytes.size());
}

bool MakePath(const std::string& name);
std::string WithTrailingSlash(const std::string& name);
std::string FileNameOnly(const std::string& path);
// The directory part of a Linux path (only '/' divides): "." for a bare name, "/" for a name
// in the root.
std::string DirectoryOf(const std::string& path);
// Deletes the name; a symbolic link is removed itself, never what it points at.
bool RemoveFile(const std::string& name);
bool FileIsPresent(const std::string& name);
bool DirectoryIsPresent(const std::string& name);
// True when the name itself is a directory, not a symbolic link to one.
bool RealDirectoryIsPresent(const std::string& name);

}  // namespace warden
