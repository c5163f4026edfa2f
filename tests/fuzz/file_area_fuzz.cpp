// The demo BBS's file area on any bytes: an upload's name from a caller is made safe (no
// control byte, no "/", no leading dot, bounded, never empty, and safe names stay as
// they are), and a protocol's output put on the wire as a text-mode telnet server does is
// read back whole by Warden's telnet filter, however the wire is split.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/telnet_filter.h"
#include "tarpon_sim/file_area.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string name = warden::FileArea::SafeName(bytes);
  if (name.empty() || name.size() > warden::FileArea::MaxName || name[0] == '.') abort();
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || (b >= 128 && b < 160) || c == '/') abort();
  }
  if (warden::FileArea::SafeName(name) != name) abort();

  // The wire in two blocks, cut where the first byte says (so a CR can end a block).
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  std::string wire = warden::FileArea::TextModeWire(bytes.data(), cut) +
                     warden::FileArea::TextModeWire(bytes.data() + cut, size - cut);
  warden::TTelnetFilter filter;
  std::string replies;
  auto* buf = reinterpret_cast<uint8_t*>(wire.data());
  const size_t wireCut = size == 0 ? 0 : data[size - 1] % (wire.size() + 1);
  size_t kept = filter.Feed(buf, wireCut, buf, replies);
  kept += filter.Feed(buf + wireCut, wire.size() - wireCut, buf + kept, replies);
  if (kept != size || wire.compare(0, kept, bytes) != 0 || !replies.empty()) abort();
  return 0;
}
