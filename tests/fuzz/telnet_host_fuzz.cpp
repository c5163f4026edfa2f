// The node simulator's telnet door on any caller bytes: the protocol side must give the
// same data and answers however the bytes are split, hand on no more data than came in and
// keep the terminal type bounded; the BBS dialogue fed that data, with time passing
// between blocks, must keep its output and type-ahead bounded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarpon_sim/caller_session.h"
#include "tarpon_sim/telnet_host.h"

namespace {

struct Result {
  std::string Data;
  std::string Replies;
};

Result Feed(const std::string& bytes, size_t cut) {
  warden::TTelnetHost host;
  (void)host.Open();
  Result r;
  host.Feed(bytes.data(), cut, r.Data, r.Replies);
  host.Feed(bytes.data() + cut, bytes.size() - cut, r.Data, r.Replies);
  if (host.TerminalType().size() > warden::TTelnetHost::MaxTerminalType) abort();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Result whole = Feed(bytes, 0);
  if (whole.Data.size() > size) abort();
  const Result split = Feed(bytes, size / 2);
  if (split.Data != whole.Data || split.Replies != whole.Replies) abort();
  // Every byte 255 doubled comes back as it was.
  if (Feed(warden::TTelnetHost::Escape(bytes), 0).Data != bytes) abort();

  // The dialogue: blocks of the data, the time moving on by up to a few seconds between.
  warden::TCallerSession session(5, [] { return std::vector<warden::WhoEntry>{{1, "a", "b"}}; });
  int64_t now = 1000;
  session.Start(now);
  (void)session.TakeOutput();
  // The BBS's part when the caller asks for a transfer: it runs the protocol, which here
  // ends at once, well or badly as `ok` says.
  const auto serveTransfer = [&session](int64_t at, bool ok) {
    if (session.TakeTransfer() == warden::TCallerSession::TransferKind::None) return;
    session.TransferStarted("fuzz.bin");
    session.TransferEnded("done", ok, at);
  };
  size_t at = 0;
  while (at < whole.Data.size()) {
    const auto head = static_cast<uint8_t>(whole.Data[at]);
    const size_t length = (head & 31u) + 1;
    session.Receive(whole.Data.substr(at, length), now);
    serveTransfer(now, (head & 1) != 0);
    now += (head >> 5) * 700;
    session.Service(now);
    serveTransfer(now, (head & 1) != 0);
    // A key draws one screen at most, and so does a key that waited in the type-ahead or
    // a step of a planned progress bar.
    const size_t screens = length + warden::TCallerSession::MaxTypeAhead + 11;
    if (session.TakeOutput().size() > screens * 16 * 1024) abort();
    if (session.UserName().size() > warden::TCallerSession::MaxName) abort();
    at += length;
  }
  // Keys still waiting may ask for transfers on the way; each ends, and then the silent
  // caller is logged off.
  for (size_t round = 0; round <= warden::TCallerSession::MaxTypeAhead + 1; ++round) {
    now += warden::TCallerSession::IdleLimitMs;
    session.Service(now);
    serveTransfer(now, true);
  }
  if (!session.Finished()) abort();
  return 0;
}
