// The ZModem header reader on any bytes. The first byte gives the size of the pieces in
// which the rest arrives; reading it in pieces, with a pause after each, must find the
// same headers (type and bytes) and the same check-sum failures as reading it at once,
// and every status left must be one the reader can give.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zmodem/memory_socket.h"  // tests/zmodem
#include "zmodem/zmodem.h"

namespace {

using namespace warden;

void Check(bool ok) {
  if (!ok) abort();
}

struct Seen {
  uint8_t Type;
  uint32_t Position;
  uint8_t Bytes[4];
  bool Hex;
  bool operator==(const Seen& o) const {
    return Type == o.Type && Bytes[0] == o.Bytes[0] && Bytes[1] == o.Bytes[1] &&
           Bytes[2] == o.Bytes[2] && Bytes[3] == o.Bytes[3] && Hex == o.Hex;
  }
};

// Reads every header out of input fed in pieces of `piece` bytes; "-1" entries mark CRC
// failures and cancellation ends the list.
std::vector<Seen> ReadAll(const std::string& input, std::size_t piece, bool& cancelled,
                          int& crcErrors) {
  test::TMemorySocket sock;
  TZModem z(sock, ZVariant::Download);
  std::vector<Seen> out;
  cancelled = false;
  for (std::size_t at = 0; at < input.size() && !cancelled; at += piece) {
    sock.Feed(input.substr(at, piece));
    while (sock.Unread() > 0 && !cancelled) {
      z.Status = PsHeaderPartial;
      z.ReadHeader();
      const uint16_t s = z.Status;
      Check(s == PsHeaderPartial || s == PsHeaderComplete || s == PsCrcError || s == PsCancelled ||
            s == PsOk || (s >= PsEndCrcE && s <= PsEndCrcG));
      if (s == PsHeaderComplete) {
        Seen h{z.RxType, z.RxPosition, {}, z.HeaderWasHex};
        for (int i = 0; i < 4; ++i) h.Bytes[i] = z.RxHdr[i];
        out.push_back(h);
        z.HdrState = HeaderState::Lead;
      } else if (s == PsCancelled) {
        cancelled = true;
      }
    }
  }
  crcErrors = z.TotalErrors;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  bool cancelledWhole = false;
  bool cancelledPieces = false;
  int errorsWhole = 0;
  int errorsPieces = 0;
  const auto whole = ReadAll(input, input.size() + 1, cancelledWhole, errorsWhole);
  const auto pieces = ReadAll(input, piece, cancelledPieces, errorsPieces);
  Check(whole == pieces);
  Check(cancelledWhole == cancelledPieces);
  Check(errorsWhole == errorsPieces);
  return 0;
}
