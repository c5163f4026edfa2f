#pragma once
// Scripted ZModem peers that play their part from inside TMemorySocket::OnIdle: each
// looks at what the engine under test has sent since its last turn, records it and
// queues its answer. They check the engine's bytes; they are not a second engine.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory_socket.h"
#include "wire.h"
#include "zmodem/zmodem.h"
#include "zmodem/zmodem_crc.h"

namespace warden::test {

struct TFakeFile {
  TFakeFile(std::string name, std::string data, uint8_t f1 = 0, std::string sizeText = {})
      : Name(std::move(name)), Data(std::move(data)), F1(f1), SizeText(std::move(sizeText)) {}
  std::string Name;
  std::string Data;
  uint8_t F1 = 0;        // management option sent
  std::string SizeText;  // the size offered; empty: the data's length
};

// A sender of a batch of files, answering the hex headers of a receiver.
class TFakeSender {
 public:
  explicit TFakeSender(std::vector<TFakeFile> files) : Files(std::move(files)) {}

  void Attach(TMemorySocket& s) {
    s.OnIdle = [this](TMemorySocket& sock) { React(sock); };
  }

  void React(TMemorySocket& s) {
    const std::vector<HexHeader> headers = HexHeadersIn(s.Written, Seen);
    if (!s.Written.empty()) {
      const std::size_t last = s.Written.rfind(
          "**\x18"
          "B");
      if (last != std::string::npos && last >= Seen) Seen = last + 4;
    }
    // A turn with nothing new from the receiver after the end of file was sent again: it
    // let a wait pass instead of answering.
    if (headers.empty() && ResentEof) ++SilentTurns;
    if (!headers.empty()) ResentEof = false;
    for (const HexHeader& h : headers) {
      Heard.push_back(h);
      if (Silent) continue;
      switch (h.Type) {
        case ZRINIT:
          if (Phase == Sent && LoseRinitAfterFile) {
            // As a sender that got this ZRINIT damaged: the end of file again.
            LoseRinitAfterFile = false;
            s.Feed(W.Bin(ZEOF, static_cast<uint32_t>(Files[Current].Data.size())));
            ResentEof = true;
            break;
          }
          if (Phase == Sent) ++Current;
          Offer(s);
          break;
        case ZSKIP:
          ++Current;
          Offer(s);
          break;
        case ZRPOS:
          SendData(s, h.Position());
          break;
        case ZCRC: {
          // As every sender answers it: the finished CRC-32 of the first P bytes of the
          // file offered (all of them for 0 or more than there are).
          CrcAsked.push_back(h.Position());
          if (!AnswerCrc || Current >= Files.size()) break;
          const std::string& data = Files[Current].Data;
          const std::size_t n =
              h.Position() == 0 ? data.size() : std::min<std::size_t>(h.Position(), data.size());
          const uint32_t crc =
              ~Crc32Block(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(data.data()), n);
          s.Feed(W.Bin(ZCRC, crc));
          break;
        }
        case ZFIN:
          s.Feed("OO");
          s.Feed(AfterOO);
          Phase = Done;
          break;
        default:
          break;
      }
    }
  }

  void Offer(TMemorySocket& s) {
    if (Current >= Files.size()) {
      s.Feed(W.Hex(ZFIN));
      Phase = Finishing;
      return;
    }
    const TFakeFile& f = Files[Current];
    std::string info = f.Name;
    info.push_back('\0');
    info += f.SizeText.empty() ? std::to_string(f.Data.size()) : f.SizeText;
    info += " 0 100644";
    info.push_back('\0');
    s.Feed(W.BinFlags(ZFILE, f.F1, 0) + W.Sub(info, ZCRCW));
    Phase = Offered;
  }

  void SendData(TMemorySocket& s, uint32_t from) {
    if (Current >= Files.size()) return;
    const std::string& data = Files[Current].Data;
    // A sender that did not hear the first request in time offers the file again, and
    // answers the request right behind the offer.
    if (Positions.empty() && OfferAgainFirst) Offer(s);
    // What was still on its way when the receiver asked for this position.
    if (!Positions.empty() && InFlight && !InFlight(from, s)) {
      Positions.push_back(from);
      return;
    }
    Positions.push_back(from);
    std::string out = W.Bin(ZDATA, from);
    std::size_t p = from;
    do {
      const std::size_t n = std::min<std::size_t>(Block, data.size() - std::min(p, data.size()));
      const bool last = p + n >= data.size();
      std::string sub = W.Sub(data.substr(std::min(p, data.size()), n), last ? ZCRCE : ZCRCG);
      if (Mangle) Mangle(p, sub);
      out += sub;
      DataBytesSent += n;
      p += n;
    } while (p < data.size());
    out += W.Bin(ZEOF, static_cast<uint32_t>(EofPosition ? EofPosition : data.size()));
    if (CutAfter > 0 && out.size() > CutAfter) {
      s.Feed(out.substr(0, CutAfter));
      s.HangUpWhenDrained = true;
      return;
    }
    s.Feed(out);
    Phase = Sent;
  }

  enum { Idle, Offered, Sent, Finishing, Done } Phase = Idle;
  std::vector<TFakeFile> Files;
  std::size_t Current = 0;
  std::size_t Seen = 0;
  std::size_t Block = 1024;
  std::vector<HexHeader> Heard;
  std::vector<uint32_t> Positions;
  std::size_t DataBytesSent = 0;
  // Changes a subpacket about to go out, by its data position.
  std::function<void(std::size_t position, std::string& subpacket)> Mangle;
  bool OfferAgainFirst = false;
  // Answers the first ZRINIT after a file with its ZEOF again, as if it had been damaged.
  bool LoseRinitAfterFile = false;
  bool ResentEof = false;
  int SilentTurns = 0;
  // Called before each answer to a ZRPOS after the first: feeds what the old stream still
  // had in flight; false leaves the request unanswered.
  std::function<bool(uint32_t from, TMemorySocket& s)> InFlight;
  // Bytes sent after "OO": the remote's prompt.
  std::string AfterOO;
  uint32_t EofPosition = 0;
  // Drops the link after this many bytes of the first data stream.
  std::size_t CutAfter = 0;
  bool Silent = false;
  // The lengths the receiver asked the check sum of, and whether they are answered.
  std::vector<uint32_t> CrcAsked;
  bool AnswerCrc = true;
  TWire W;
};

// A receiver answering a sender: it reads the sender's headers and subpackets with an
// engine's own readers on a private socket and records them.
class TFakeReceiver {
 public:
  TFakeReceiver() : R(ReaderSock, ZVariant::Download) {}

  void Attach(TMemorySocket& s) {
    s.OnIdle = [this](TMemorySocket& sock) { React(sock); };
  }

  struct Frame {
    uint8_t Type;
    uint32_t Position;
    uint8_t Bytes[4];
  };
  struct Sub {
    std::size_t Length;
    uint16_t End;
  };

  void React(TMemorySocket& s) {
    ReaderSock.Feed(s.Written.substr(Seen));
    Seen = s.Written.size();
    for (int guard = 0; guard < 1000000; ++guard) {
      if (InSubpacket) {
        if (!R.ReadDataSubpacket(R.DataBuf.get())) break;
        const std::string data(reinterpret_cast<char*>(R.DataBuf.get()), R.SubCount);
        Subs.push_back({data.size(), R.Status});
        const uint16_t end = R.Status;
        R.ClearSubpacketReader();
        if (SubFor == ZFILE) {
          FileInfo = data;
          InSubpacket = false;
          Answer(s, AnswerToFile);
          continue;
        }
        Data.resize(std::max<std::size_t>(Data.size(), DataPos));
        Data.replace(DataPos, data.size(), data);
        DataPos += data.size();
        ++Blocks;
        if (end == PsEndCrcE || end == PsEndCrcW) InSubpacket = false;
        if (end == PsEndCrcW) s.Feed(W.Hex(ZACK, static_cast<uint32_t>(DataPos)));
        if (RposAgainAfterBlocks > 0 && Blocks == RposAgainAfterBlocks) {
          s.Feed(W.Hex(ZRPOS, RposTo));
          DataPos = RposTo;
          InSubpacket = false;
        }
        if (RposAfterBlocks > 0 && Blocks == RposAfterBlocks) {
          for (const uint32_t to : RposAlso) s.Feed(W.Hex(ZRPOS, to));
          for (int i = 0; i < RposRepeats; ++i) s.Feed(W.Hex(ZRPOS, RposTo));
          DataPos = RposTo;
          RposAfterBlocks = 0;
          InSubpacket = false;  // what is still in flight is skipped up to the new ZDATA
        }
        continue;
      }
      R.Status = PsHeaderPartial;
      R.ReadHeader();
      if (R.Status != PsHeaderComplete) break;
      R.HdrState = HeaderState::Lead;
      Frame f{R.RxType, R.RxPosition, {}};
      std::memcpy(f.Bytes, R.RxHdr, 4);
      Frames.push_back(f);
      switch (R.RxType) {
        case ZRQINIT:
          s.Feed(W.HexFlags(ZRINIT, static_cast<uint8_t>(BufferSize & 0xFF),
                            static_cast<uint8_t>(BufferSize >> 8), 0, Flags));
          break;
        case ZFILE:
          InSubpacket = true;
          SubFor = ZFILE;
          break;
        case ZDATA:
          InSubpacket = true;
          SubFor = ZDATA;
          DataPos = R.RxPosition;
          break;
        case ZEOF:
          Answer(s, AnswerToEof);
          break;
        case ZFIN:
          s.Feed(W.Hex(ZFIN));
          break;
        case ZCRC:
          Answer(s, ZRPOS);
          break;
        default:
          break;
      }
    }
  }

  void Answer(TMemorySocket& s, uint8_t type) {
    if (type == ZRPOS) {
      s.Feed(W.Hex(ZRPOS, StartAt));
    } else if (type == ZRINIT) {
      s.Feed(W.HexFlags(ZRINIT, static_cast<uint8_t>(BufferSize & 0xFF),
                        static_cast<uint8_t>(BufferSize >> 8), 0, Flags));
    } else {
      s.Feed(W.Hex(type, type == ZCRC ? CrcLength : 0));
    }
  }

  int Count(uint8_t type) const {
    int n = 0;
    for (const Frame& f : Frames) n += f.Type == type;
    return n;
  }

  TMemorySocket ReaderSock;
  TZModem R;
  TWire W;
  std::size_t Seen = 0;
  bool InSubpacket = false;
  uint8_t SubFor = 0;
  std::vector<Frame> Frames;
  std::vector<Sub> Subs;
  std::string FileInfo;
  std::string Data;
  std::size_t DataPos = 0;
  int Blocks = 0;
  uint8_t Flags = ReceiverFlags;
  uint16_t BufferSize = 0;
  uint32_t StartAt = 0;
  uint8_t AnswerToFile = ZRPOS;
  // The length a ZCRC answer to the offer asks the check sum of.
  uint32_t CrcLength = 0;
  uint8_t AnswerToEof = ZRINIT;
  int RposAfterBlocks = 0;
  uint32_t RposTo = 0;
  // How often that ZRPOS is sent at once, and requests for other positions sent before it.
  int RposRepeats = 1;
  std::vector<uint32_t> RposAlso;
  // Asks for RposTo once more after this many blocks (counted over the whole transfer).
  int RposAgainAfterBlocks = 0;
};

}  // namespace warden::test
