#include "support/capture_file.h"

#include <cerrno>
#include <cstring>

#include "support/new_file.h"

namespace warden {

CaptureStart TCaptureFile::Start(const std::string& dir, const std::string& label,
                                 std::time_t now) {
  Stop();
  Error = 0;
  Bytes = 0;
  Name.clear();
  if (!PrepareTransferDir(dir)) {
    Error = errno;
    return CaptureStart::NoDirectory;
  }
  std::string path;
  if (!CreateNewFile(File, dir, "capture-" + FileNamePart(label) + "-" + FileStamp(now), ".ans",
                     path)) {
    Error = errno;
    return CaptureStart::CannotCreate;
  }
  Name = path;
  return CaptureStart::Started;
}

bool TCaptureFile::Write(const uint8_t* data, std::size_t count) {
  if (!Running()) return false;
  if (count == 0) return true;
  if (!WriteAllBytes(File.Fd, data, count)) {
    Error = errno != 0 ? errno : EIO;
    File.Close();
    return false;
  }
  Bytes += count;
  return true;
}

void TCaptureFile::Stop() {
  File.Close();
}

std::string CaptureStartFailedText(CaptureStart result, const std::string& dir) {
  if (result == CaptureStart::NoDirectory)
    return MessageWithPath("Unable to make the directory ", dir);
  return MessageWithPath("Unable to create a capture file in ", dir);
}

std::string CaptureSavedText(const TCaptureFile& capture) {
  return MessageWithPath("Capture saved in ", capture.Path());
}

std::string CaptureFailedText(const TCaptureFile& capture) {
  const std::string why = capture.Error == ENOSPC || capture.Error == EDQUOT
                              ? "the disk is full"
                              : std::string(std::strerror(capture.Error));
  return MessageWithPath("Capture stopped, " + why + ": ", capture.Path());
}

}  // namespace warden
