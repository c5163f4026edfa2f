// The ZModem data subpacket reader on any bytes. The first byte chooses the check-sum
// width (bit 0), the block size (bits 1-3: 16 << n bytes) and the size of the pieces the
// rest arrives in (the second byte). Reading in pieces must give the same subpackets
// (end, length, bytes) as reading at once; no subpacket is longer than the block size;
// and a subpacket that ended well, escaped again, reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zmodem/memory_socket.h"  // tests/zmodem
#include "zmodem/zmodem.h"

namespace {

using namespace warden;

void Check(bool ok) {
  if (!ok) abort();
}

struct Packet {
  uint16_t End;
  std::string Data;
  bool operator==(const Packet& o) const { return End == o.End && Data == o.Data; }
};

std::vector<Packet> ReadAll(const std::string& input, std::size_t piece, bool crc32,
                            uint16_t blockSize) {
  test::TMemorySocket sock;
  TZModem z(sock, ZVariant::Download);
  z.BlockSize = blockSize;
  z.Crc32Now = crc32;
  std::vector<Packet> out;
  z.ClearSubpacketReader();
  bool cancelled = false;
  for (std::size_t at = 0; at < input.size() && !cancelled; at += piece) {
    sock.Feed(input.substr(at, piece));
    while (sock.Unread() > 0 && !cancelled) {
      if (z.ReadDataSubpacket(z.DataBuf.get())) {
        Check(z.SubCount <= blockSize);
        out.push_back(
            {z.Status, std::string(reinterpret_cast<char*>(z.DataBuf.get()), z.SubCount)});
        z.ClearSubpacketReader();
        z.Crc32Now = crc32;
      } else if (z.Status == PsCancelled) {
        cancelled = true;
        out.push_back({PsCancelled, ""});
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  const bool crc32 = (data[0] & 1) != 0;
  const uint16_t blockSize = static_cast<uint16_t>(16u << ((data[0] >> 1) & 7));
  const std::size_t piece = 1 + data[1] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto whole = ReadAll(input, input.size() + 1, crc32, blockSize);
  const auto pieces = ReadAll(input, piece, crc32, blockSize);
  Check(whole == pieces);
  for (const Packet& p : whole) {
    if (p.End < PsEndCrcE || p.End > PsEndCrcG) continue;
    // Escape it again with the same width and end, and read it back.
    test::TMemorySocket wsock;
    TZModem w(wsock, ZVariant::Download);
    w.Crc32Agreed = crc32;
    w.SubpacketEnd = p.End == PsEndCrcE   ? ZCRCE
                     : p.End == PsEndCrcG ? ZCRCG
                     : p.End == PsEndCrcQ ? ZCRCQ
                                          : ZCRCW;
    w.EncodeBlock(reinterpret_cast<const uint8_t*>(p.Data.data()),
                  static_cast<int32_t>(p.Data.size()));
    w.SendDataSubpacket();
    w.Socket.FlushBuffer();
    const auto again = ReadAll(wsock.Written, wsock.Written.size() + 1, crc32, blockSize);
    Check(again.size() == 1 && again[0] == p);
  }
  return 0;
}
