#pragma once
// A capture of what a host or a node sends: the bytes, exactly as they arrive, written to
// a new file "capture-<label>-<YYYYmmdd-HHMMSS>.ans" in the transfer directory. A write
// that fails (a full disk) ends the capture; what was written stays in the file.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "support/file_access.h"

namespace warden {

enum class CaptureStart { Started, NoDirectory, CannotCreate };

class TCaptureFile {
 public:
  TCaptureFile() = default;
  ~TCaptureFile() { Stop(); }
  TCaptureFile(const TCaptureFile&) = delete;
  TCaptureFile& operator=(const TCaptureFile&) = delete;

  // Opens a new capture in `dir` (ends in "/"; made 0700 when missing) for `label`
  // (an entry's name or "node3"), stamped with `now`.
  CaptureStart Start(const std::string& dir, const std::string& label, std::time_t now);
  // Appends the bytes; false when they could not all be written: the capture has then
  // stopped and Error holds the reason (errno).
  bool Write(const uint8_t* data, std::size_t count);
  // Closes the file; Path() still names it.
  void Stop();

  bool Running() const { return File.IsOpen(); }
  const std::string& Path() const { return Name; }
  std::size_t Written() const { return Bytes; }
  int Error = 0;

 private:
  TFile File;
  std::string Name;
  std::size_t Bytes = 0;
};

// The texts of the capture's message boxes.
std::string CaptureStartFailedText(CaptureStart result, const std::string& dir);
// Where a capture went, after it was stopped by the sysop or ended with its session.
std::string CaptureSavedText(const TCaptureFile& capture);
// Why a capture stopped by itself (the disk full, or another write error).
std::string CaptureFailedText(const TCaptureFile& capture);

}  // namespace warden
