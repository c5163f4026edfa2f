// The telnet filter on any server bytes: it must stay in bounds, keep its subnegotiation
// text bounded, hand out no more data than came in, give the same data and replies however
// the bytes are split between receives, and give back any output unchanged after doubling.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/telnet_filter.h"

namespace {

struct Result {
  std::string Data;
  std::string Replies;
};

Result Run(const uint8_t* data, size_t size, size_t cut) {
  warden::TTelnetFilter filter;
  Result r;
  std::vector<uint8_t> buf(data, data + size);
  size_t start = 0;
  for (size_t end : {cut, size}) {
    const size_t len = end - start;
    const size_t kept = filter.Feed(buf.data() + start, len, buf.data() + start, r.Replies);
    if (kept > len) abort();
    if (filter.TelnetData.size() > warden::TTelnetFilter::MaxData) abort();
    r.Data.append(reinterpret_cast<const char*>(buf.data() + start), kept);
    start = end;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Result whole = Run(data, size, size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const Result split = Run(data, size, cut);
  if (whole.Data != split.Data || whole.Replies != split.Replies) abort();

  // Doubled output read back by a filter is the output itself.
  const std::string wire = warden::TTelnetFilter::EscapeOutput(data, size);
  std::string buf = wire;
  std::string replies;
  warden::TTelnetFilter filter;
  auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
  const size_t kept = filter.Feed(bytes, buf.size(), bytes, replies);
  if (kept != size || buf.compare(0, kept, std::string(data, data + size)) != 0) abort();
  if (!replies.empty()) abort();
  return 0;
}
