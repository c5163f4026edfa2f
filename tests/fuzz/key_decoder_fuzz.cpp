// The key decoder on any bytes at any times. The first byte sets the options (bit 0
// Backspace, bit 1 UTF-8, bits 2-5 the window); then each pair is a control byte and a
// byte: the control's upper six bits advance the clock (0-63 ms, so windows are both met
// and missed), its lower two bits choose a feed, an expiry or a feed with the keys left
// waiting. Checked on every step: keys are whole (a 0 is always followed by the scan
// code of a key the table knows), only what the options allow comes out, the deadline
// is the window after the last byte of the sequence in progress and no deadline
// otherwise, and an expiry at the deadline ends the sequence. At the end the decoder is
// brought back between keys and must decode a plain letter as that letter.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/key_decoder.h"
#include "console/key_sequences.h"

namespace {

using warden::NoDeadline;
using warden::TKeyDecoder;

void Check(bool ok) {
  if (!ok) abort();
}

// Keys since the last clear; every extended key whole, with a known scan code.
void CheckKeys(const TKeyDecoder& d, bool utf8) {
  const std::string_view keys = d.Keys();
  Check(keys.size() <= 32);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto b = static_cast<uint8_t>(keys[i]);
    if (b == 0) {
      Check(i + 1 < keys.size());
      Check(warden::FindKeySequence(static_cast<uint8_t>(keys[++i])) != nullptr);
    } else if (utf8) {
      // On a UTF-8 console a high byte only ever comes from a decoded character, and
      // never as 255.
      Check(b != 255);
    }
  }
}

void CheckDeadline(const TKeyDecoder& d, int64_t lastFeed, int window) {
  if (!d.InSequence()) {
    Check(d.NextDeadline() == NoDeadline);
  } else {
    Check(d.NextDeadline() == lastFeed + window);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TKeyDecoder d;
  d.DelIsBackspace = (data[0] & 1) != 0;
  d.UTF8Mode = (data[0] & 2) != 0;
  d.WindowMs = (data[0] >> 2) & 15;
  int64_t now = 1000;
  int64_t lastFeed = now;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t control = data[i], b = data[i + 1];
    now += control >> 2;
    switch (control & 3) {
      case 0:
      case 1:
      case 3:
        d.Feed(b, now);
        // Every byte that leaves a sequence going sets its deadline anew.
        if (d.InSequence()) lastFeed = now;
        break;
      case 2: {
        const bool due = d.InSequence() && now >= d.NextDeadline();
        const int64_t before = d.NextDeadline();
        d.Expire(now);
        if (due) Check(!d.InSequence());
        if (!due) Check(d.NextDeadline() == before);
        break;
      }
    }
    CheckKeys(d, d.UTF8Mode);
    CheckDeadline(d, lastFeed, d.WindowMs);
    // Keys left waiting fill the store; whole keys are dropped once it is full.
    if ((control & 3) != 3) d.ClearKeys();
  }
  d.Finish();
  CheckKeys(d, d.UTF8Mode);
  Check(!d.InSequence() && d.NextDeadline() == NoDeadline);
  d.ClearKeys();
  d.Feed('a', now);
  Check(d.Keys() == "a");
  Check(!d.InSequence());
  return 0;
}
