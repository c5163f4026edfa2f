// A capture on any label and any bytes from a host: the file is made inside the transfer
// directory under a name of the label made safe, never elsewhere, and holds exactly the
// bytes given, however they were split. The first byte picks the label's length, the next
// one the size of the pieces the bytes are written in.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_text.h"
#include "support/capture_file.h"
#include "temp_dir.h"

namespace {

// The run's one transfer directory, removed when the run ends, so that runs do not leave
// their directories behind.
const std::string& Dir() {
  static const warden::test::TTempDir scratch;
  static const std::string dir = scratch.Ok() ? scratch.Slash() : "";
  if (dir.empty()) abort();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t labelLength = std::min<size_t>(data[0], size - 2);
  const size_t piece = data[1] % 64 + 1;
  const std::string label(reinterpret_cast<const char*>(data + 2), labelLength);
  const uint8_t* bytes = data + 2 + labelLength;
  const size_t count = size - 2 - labelLength;

  warden::TCaptureFile capture;
  if (capture.Start(Dir(), label, 1700000000) != warden::CaptureStart::Started) abort();
  const std::string path = capture.Path();
  // The file lies right in the directory: its name has no directory part of its own.
  if (path.rfind(Dir(), 0) != 0 || path.find('/', Dir().size()) != std::string::npos) abort();
  for (size_t at = 0; at < count; at += piece)
    if (!capture.Write(bytes + at, std::min(piece, count - at))) abort();
  capture.Stop();
  if (warden::test::FileText(path) != std::string(reinterpret_cast<const char*>(bytes), count))
    abort();
  if (unlink(path.c_str()) != 0) abort();
  return 0;
}
