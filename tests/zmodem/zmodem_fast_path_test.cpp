// The wide data paths against their one-byte references: the CRC-32 by folding and by
// table, the 16-byte run scans of the escaper and the subpacket reader, and whole blocks
// encoded and read back with every byte value at every position.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wire.h"
#include "zmodem/zmodem.h"
#include "zmodem/zmodem_crc.h"
#include "zmodem/zmodem_scan.h"

namespace warden {
namespace {

using test::TMemorySocket;
using test::TWire;

uint32_t Crc32Bytes(uint32_t crc, const uint8_t* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) crc = Crc32Update(crc, data[i]);
  return crc;
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(ZModemCrcFast, EveryMethodGivesTheTableRegister) {
  const std::vector<uint8_t> data = RandomBytes(70000, 11);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 1023u, 1024u, 1025u, 4096u, 8191u, 8192u, 65537u}) {
    lengths.push_back(n);
  }
  std::mt19937 rng(5);
  for (std::size_t len : lengths) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const uint32_t start = static_cast<uint32_t>(rng());
      const uint8_t* p = data.data() + offset;
      const uint32_t want = Crc32Bytes(start, p, len);
      ASSERT_EQ(Crc32BlockSliced(start, p, len), want) << len << " at " << offset;
      ASSERT_EQ(Crc32Block(start, p, len), want) << len << " at " << offset;
      if (Crc32FoldingAvailable()) {
        ASSERT_EQ(Crc32BlockFolded(start, p, len), want) << len << " at " << offset;
      }
    }
  }
  // The register carries across calls of any split.
  const uint32_t whole = Crc32Bytes(0xFFFFFFFFu, data.data(), 5000);
  for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 2500u, 4999u}) {
    EXPECT_EQ(Crc32Block(Crc32Block(0xFFFFFFFFu, data.data(), cut), data.data() + cut, 5000 - cut),
              whole)
        << cut;
  }
}

// Whether the escaper escapes b right after the wire byte "@": every byte it must look at.
bool EscapedAfterAt(uint8_t b, bool controls) {
  TWire w;
  w.Z.EscapeControls = controls;
  const uint8_t block[2] = {0x40, b};
  w.Z.EncodeBlock(block, 2);
  return w.Z.EncodeLength == 3;
}

TEST(ZModemScan, TheLookedAtSetsAreTheEscapersAndTheReaders) {
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<uint8_t>(i);
    for (bool controls : {false, true}) {
      EXPECT_EQ(EscaperLooksAt(b, controls), EscapedAfterAt(b, controls)) << i << " " << controls;
    }
    const bool reader =
        b == ZDLE || b == XON || b == XOFF || b == (XON | 0x80) || b == (XOFF | 0x80);
    EXPECT_EQ(ReaderLooksAt(b), reader) << i;
  }
}

TEST(ZModemScan, WideRunsEqualTheByteRunsForEveryByteAtEveryPosition) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : {47u, 48u, 49u, 100u}) lengths.push_back(n);
  std::vector<uint8_t> in(128 + 16);
  std::vector<uint8_t> wide(128);
  std::vector<uint8_t> narrow(128);
  for (std::size_t offset : {0u, 1u, 7u, 15u}) {
    for (std::size_t len : lengths) {
      for (std::size_t at = 0; at < std::max<std::size_t>(len, 1); ++at) {
        for (int v = 0; v < 256; ++v) {
          uint8_t* block = in.data() + offset;
          std::fill(block, block + len, static_cast<uint8_t>('A'));
          if (at < len) block[at] = static_cast<uint8_t>(v);
          for (bool controls : {false, true}) {
            const std::size_t a = CopyEscapeFreeRun(block, len, wide.data(), controls);
            const std::size_t b = CopyEscapeFreeRunBytes(block, len, narrow.data(), controls);
            ASSERT_EQ(a, b) << len << " " << at << " " << v << " " << controls;
            ASSERT_TRUE(std::equal(block, block + a, wide.data()));
          }
          const std::size_t a = CopyPlainDataRun(block, len, wide.data());
          const std::size_t b = CopyPlainDataRunBytes(block, len, narrow.data());
          ASSERT_EQ(a, b) << len << " " << at << " " << v;
          ASSERT_TRUE(std::equal(block, block + a, wide.data()));
        }
      }
    }
  }
}

// The escaper one byte at a time, as SendEscapedByte puts it on the wire.
std::string EscapedByteByByte(const std::vector<uint8_t>& data, bool controls, uint8_t last,
                              uint8_t& lastAfter) {
  TWire w;
  w.Z.EscapeControls = controls;
  w.Z.LastWireByte = last;
  for (uint8_t b : data) w.Z.SendEscapedByte(b);
  w.Z.Socket.FlushBuffer();
  lastAfter = w.Z.LastWireByte;
  return w.Take();
}

// Blocks with every byte value at every position of a 40-byte text, after "@" and after
// another byte, and random blocks dense with bytes to escape.
std::vector<std::vector<uint8_t>> TestBlocks() {
  std::vector<std::vector<uint8_t>> blocks;
  const std::string text = "Msg 1 From: Sysop To: All @Re: files @\r\n";
  for (int v = 0; v < 256; ++v) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::vector<uint8_t> block(text.begin(), text.end());
      block[at] = static_cast<uint8_t>(v);
      blocks.push_back(block);
    }
  }
  const uint8_t special[] = {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93, 0x98, 0xFF,
                             0x7F, 0x0D, 0x8D, 0x40, 0xC0, 0x00, 0x9F, 0x20, 'A'};
  std::mt19937 rng(3);
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> block(static_cast<std::size_t>(rng() % 1025));
    for (auto& b : block) {
      b = rng() % 2 ? special[rng() % sizeof special] : static_cast<uint8_t>(rng());
    }
    blocks.push_back(block);
  }
  return blocks;
}

TEST(ZModemFastPath, EncodeBlockEqualsTheByteEscaper) {
  for (const auto& block : TestBlocks()) {
    for (bool controls : {false, true}) {
      for (uint8_t last : {uint8_t{0}, uint8_t{0x40}}) {
        TWire w;
        w.Z.EscapeControls = controls;
        w.Z.LastWireByte = last;
        w.Z.EncodeBlock(block.data(), static_cast<int32_t>(block.size()));
        uint8_t lastAfter = 0;
        const std::string want = EscapedByteByByte(block, controls, last, lastAfter);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(w.Z.EncodeBuf.get()),
                              static_cast<std::size_t>(w.Z.EncodeLength)),
                  want);
        ASSERT_EQ(w.Z.LastWireByte, lastAfter);
        ASSERT_EQ(w.Z.Crc, Crc32Bytes(0xFFFFFFFFu, block.data(), block.size()));
      }
    }
  }
}

// Reads one subpacket from wire in pieces of chunk bytes; false when it did not end.
bool ReadBack(const std::string& wire, bool crc32, std::size_t chunk, std::string& got,
              uint16_t& status) {
  TMemorySocket sock;
  TZModem z(sock, ZVariant::Download);
  z.Crc32Now = crc32;
  sock.ChunkSize = chunk;
  sock.Feed(wire);
  z.ClearSubpacketReader();
  while (sock.Unread() > 0) {
    if (z.ReadDataSubpacket(z.DataBuf.get())) {
      got.assign(reinterpret_cast<char*>(z.DataBuf.get()), z.SubCount);
      status = z.Status;
      return true;
    }
    if (z.Status == PsCancelled) break;
  }
  return false;
}

TEST(ZModemFastPath, SubpacketReaderTakesEveryBlockBack) {
  const auto blocks = TestBlocks();
  const std::pair<uint8_t, uint16_t> ends[] = {
      {ZCRCE, PsEndCrcE}, {ZCRCG, PsEndCrcG}, {ZCRCQ, PsEndCrcQ}, {ZCRCW, PsEndCrcW}};
  for (std::size_t n = 0; n < blocks.size(); ++n) {
    const std::string data(blocks[n].begin(), blocks[n].end());
    const auto [end, endStatus] = ends[n % 4];
    for (bool crc32 : {false, true}) {
      for (bool controls : {false, true}) {
        TWire w(crc32);
        w.Z.EscapeControls = controls;
        const std::string wire = w.Sub(data, end);
        for (std::size_t chunk : {1u, 5u, 4096u}) {
          std::string got;
          uint16_t status = 0;
          ASSERT_TRUE(ReadBack(wire, crc32, chunk, got, status)) << n << " " << chunk;
          ASSERT_EQ(status, endStatus) << n << " " << chunk;
          ASSERT_EQ(got, data) << n << " " << chunk;
        }
      }
    }
  }
}

TEST(ZModemFastPath, BareFlowControlAnywhereInTheSubpacketIsDropped) {
  TWire w;
  const std::vector<uint8_t> block = TestBlocks().back();
  const std::string data(block.begin(), block.end());
  const std::string wire = w.Sub(data, ZCRCE);
  for (uint8_t flow : {XON, XOFF, uint8_t{XON | 0x80}, uint8_t{XOFF | 0x80}}) {
    for (std::size_t at = 0; at < wire.size(); ++at) {
      // Right after an escape the byte is data: no place for a bare one.
      if (at > 0 && static_cast<uint8_t>(wire[at - 1]) == ZDLE) continue;
      std::string noisy = wire;
      noisy.insert(at, 1, static_cast<char>(flow));
      for (std::size_t chunk : {3u, 4096u}) {
        std::string got;
        uint16_t status = 0;
        ASSERT_TRUE(ReadBack(noisy, true, chunk, got, status)) << at;
        ASSERT_EQ(status, PsEndCrcE) << at;
        ASSERT_EQ(got, data) << at;
      }
    }
  }
}

TEST(ZModemFastPath, AnEscapeAfterFiveCansStillCancels) {
  // The reader's rule: a fresh CAN past five in a row cancels, even one that opens an
  // escape of a plain byte; the fast path leaves such a CAN to it.
  for (const int cansBefore : {5, 4}) {
    SCOPED_TRACE(cansBefore);
    TMemorySocket sock;
    TZModem z(sock, ZVariant::Download);
    sock.Feed(std::string("\x18") + "A");
    z.ClearSubpacketReader();
    z.CancelCount = cansBefore;
    EXPECT_FALSE(z.ReadDataSubpacket(z.DataBuf.get()));
    if (cansBefore == 5) {
      EXPECT_EQ(z.Status, PsCancelled);
    } else {
      // Below that it is an escape like any other.
      EXPECT_EQ(z.SubCount, 1);
      EXPECT_EQ(z.DataBuf[0], 0x01);
      EXPECT_EQ(z.CancelCount, 0);
    }
  }
}

}  // namespace
}  // namespace warden
