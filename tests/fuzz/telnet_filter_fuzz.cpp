// The telnet filter on any server bytes: it must stay in bounds, keep its subnegotiation
// text bounded, hand out no more data than came in, give the same data and replies however
// the bytes are split between receives, and give back any data unchanged from its wire
// form in text mode (255 doubled, NUL after CR) and in binary mode (255 doubled).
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

  // Data as a server sends it reads back as the data itself: in binary mode with 255
  // doubled, in text mode with a NUL after every CR too (CR LF is CR NUL LF then).
  std::string text;
  std::string binary("\xff\xfb\x00", 3);  // the server's WILL BINARY first
  for (size_t i = 0; i < size; ++i) {
    for (std::string* wire : {&text, &binary}) {
      wire->push_back(static_cast<char>(data[i]));
      if (data[i] == 255) wire->push_back(static_cast<char>(255));
    }
    if (data[i] == '\r') text.push_back('\0');
  }
  for (const std::string* wire : {&text, &binary}) {
    std::string buf = *wire;
    std::string replies;
    warden::TTelnetFilter filter;
    auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
    // Fed in two receives, cut where the first byte says, so a CR NUL pair is split too.
    const size_t wireCut = size == 0 ? 0 : data[0] % (buf.size() + 1);
    size_t kept = filter.Feed(bytes, wireCut, bytes, replies);
    kept += filter.Feed(bytes + wireCut, buf.size() - wireCut, bytes + kept, replies);
    if (kept != size || buf.compare(0, kept, std::string(data, data + size)) != 0) abort();
    if (replies != (wire == &text ? std::string() : std::string("\xff\xfd\x00", 3))) abort();
  }
  return 0;
}
