#pragma once
// The bytes that stand for each extended key on the wire, in both directions:
//
// - `Terminal`: what a terminal (xterm and its kin, the Linux console for the rest) sends
//   when the sysop presses the key. The keyboard decoder turns exactly these bytes back
//   into 0 and `Scan`, so tests type keys with them.
// - `Remote`: what the terminal session sends to a remote host for the key; empty when
//   the session sends nothing for it. Hosts and BBSes expect these forms (PgUp as
//   ESC "[V", Delete as byte 127), which are not always the ones a terminal sends.
//
//   for (const TKeySequence& k : KeySequences()) ...
//   socket.BufWriteStr(RemoteKeySequence(scan));   // nothing for a key not sent
#include <cstdint>
#include <span>
#include <string_view>

namespace warden {

struct TKeySequence {
  uint8_t Scan;               // scan code, delivered after a 0 byte
  std::string_view Name;      // "ALT-X", "Ctrl-Left": for messages
  std::string_view Terminal;  // never empty
  std::string_view Remote;    // empty: not sent to a remote host
};

// Every extended key the keyboard decodes, each scan code once, in scan-code order.
std::span<const TKeySequence> KeySequences();
// The table entry of a scan code, or nullptr when no key has it.
const TKeySequence* FindKeySequence(uint8_t scan);
// The bytes a terminal sends for the key; empty when no key has the scan code.
std::string_view KeySequence(uint8_t scan);
// The bytes the terminal session sends a remote host for the key; empty when none.
std::string_view RemoteKeySequence(uint8_t scan);

}  // namespace warden
