/*
 * Each builder drives a real TZModem whose output lands in the in-memory Sock, then empties Sock
 * through Take, so a returned string holds just what was written since the last take. Header
 * bytes, the escaper's last wire byte and settings such as EscapeControls stay in Z between calls,
 * so one call can affect the next, and a clean start needs a new TWire. HexHeadersIn works the
 * other way, from captured text back to types and header bytes.
 */
#pragma once
// Builds ZModem wire bytes with the engine's own writers, and picks the hex headers out
// of what an engine sent.
#include <cstdint>
#include <string>
#include <vector>

#include "memory_socket.h"
#include "zmodem/zmodem.h"

namespace warden::test {

class TWire {
 public:
  TWire() : Z(Sock, ZVariant::Download) {}
  explicit TWire(bool crc32) : Z(Sock, ZVariant::Download) { Z.Crc32Agreed = crc32; }

  std::string Take() {
    std::string out;
    out.swap(Sock.Written);
    return out;
  }
  std::string Hex(uint8_t type, uint32_t p = 0) {
    Z.SetTxPosition(p);
    Z.SendHexHeader(type);
    return Take();
  }
  std::string HexFlags(uint8_t type, uint8_t f3, uint8_t f2, uint8_t f1, uint8_t f0) {
    Z.TxHdr[0] = f3;
    Z.TxHdr[1] = f2;
    Z.TxHdr[2] = f1;
    Z.TxHdr[3] = f0;
    Z.SendHexHeader(type);
    return Take();
  }
  std::string Bin(uint8_t type, uint32_t p = 0) {
    Z.SetTxPosition(p);
    Z.SendBinaryHeader(type);
    Z.Socket.FlushBuffer();
    return Take();
  }
  std::string BinFlags(uint8_t type, uint8_t f1, uint8_t f0) {
    Z.TxHdr[0] = Z.TxHdr[1] = 0;
    Z.TxHdr[2] = f1;
    Z.TxHdr[3] = f0;
    Z.SendBinaryHeader(type);
    Z.Socket.FlushBuffer();
    return Take();
  }
  std::string Sub(const std::string& data, uint8_t end) {
    Z.SubpacketEnd = end;
    Z.EncodeBlock(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
    Z.SendDataSubpacket();
    Z.Socket.FlushBuffer();  // a streaming end waits for more in the buffer
    return Take();
  }

  // Must stay declared before Z: members are built in this order, and Z's constructor is handed
  // Sock.
  TMemorySocket Sock;
  TZModem Z;
};

struct HexHeader {
  uint8_t Type;
  uint8_t Bytes[4];
  uint32_t Position() const { return TZModem::HeaderPosition(Bytes); }
};

// The hex headers in wire, in order (their check sums are not checked here).
inline std::vector<HexHeader> HexHeadersIn(const std::string& wire, std::size_t from = 0) {
  std::vector<HexHeader> out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  // The literal is split because "\x18B" would be read as one longer hex escape.
  for (std::size_t i = wire.find("**\x18"
                                 "B",
                                 from);
       i != std::string::npos; i = wire.find("**\x18"
                                             "B",
                                             i + 1)) {
    // Four lead-in characters, two type digits and eight digits for the header bytes must be
    // present; a header cut off before that ends the scan.
    if (i + 4 + 10 > wire.size()) break;
    HexHeader h{};
    const char* d = wire.data() + i + 4;
    h.Type = static_cast<uint8_t>(nibble(d[0]) << 4 | nibble(d[1]));
    for (int k = 0; k < 4; ++k) {
      h.Bytes[k] = static_cast<uint8_t>(nibble(d[2 + 2 * k]) << 4 | nibble(d[3 + 2 * k]));
    }
    out.push_back(h);
  }
  return out;
}

}  // namespace warden::test
