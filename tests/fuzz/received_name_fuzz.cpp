// The remote's name for a file it sends, made safe and cut to fit: the input is the name,
// its first byte choosing how long the transfer directory's path is. The result must hold
// no directory part and no control byte, must fit the path and name limits, and a cut
// name must keep an extension that fits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zmodem/receive_placement.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

bool IsControl(const std::string& s, std::size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x20 || b == 0x7F) return true;
  // U+0080 to U+009F as UTF-8.
  return b == 0xC2 && i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) >= 0x80 &&
         static_cast<uint8_t>(s[i + 1]) <= 0x9F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string dir = "/" + std::string(data[0], 'd') + "/";
  const std::string offered(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string safe = warden::SafeReceivedName(offered);
  Check(safe.find('/') == std::string::npos && safe.find('\\') == std::string::npos);
  Check(safe.size() <= offered.size());
  for (std::size_t i = 0; i < safe.size(); ++i) Check(!IsControl(safe, i));
  for (const char* suffix : {"", ".1", ".999"}) {
    const std::string fitted = warden::FitReceivedName(dir, safe, suffix, 255);
    if (fitted.empty()) continue;
    Check(dir.size() + fitted.size() <= 255);
    Check(fitted.size() <= 255);
    Check(fitted.size() >= std::string(suffix).size());
    Check(fitted.compare(fitted.size() - std::string(suffix).size(), std::string::npos, suffix) ==
          0);
    for (std::size_t i = 0; i < fitted.size(); ++i) Check(!IsControl(fitted, i));
    if (dir.size() + safe.size() + std::string(suffix).size() <= 255 && !safe.empty()) {
      Check(fitted == safe + suffix);
    }
  }
  return 0;
}
