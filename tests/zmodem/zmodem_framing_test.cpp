/*
 * Checks the ZModem framing layer byte by byte: check sums, headers, the escaper, the two readers,
 * cancel and attention. Most tests let a TWire engine write the wire text, feed it to a separate
 * Reader engine and compare the status and fields that engine ends with. Because one engine class
 * plays both ends, some tests also pin literal bytes, which catch a mistake that writer and reader
 * share. Wire text is often cut or fed in small pieces, since the readers must keep their place
 * from one call to the next.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wire.h"
#include "zmodem/zmodem.h"
#include "zmodem/zmodem_crc.h"

namespace warden {
namespace {

using test::TMemorySocket;
using test::TWire;

// Appending byte by byte keeps zeros, where a string built from a char pointer would end at the
// first one.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A reader engine on its own in-memory socket.
struct Reader {
  Reader() : Z(Sock, ZVariant::Download) {}
  TMemorySocket Sock;
  TZModem Z;
};

TEST(ZModemCrc, CheckValuesOfBothWidths) {
  const std::string digits = "123456789";
  uint16_t crc16 = 0;
  for (char c : digits) crc16 = Crc16Update(crc16, static_cast<uint8_t>(c));
  // The 16-bit register gives the check value only after two zero bytes have been pushed through
  // it; the 32-bit one starts at all ones and is inverted at the end instead.
  crc16 = Crc16Update(Crc16Update(crc16, 0), 0);
  EXPECT_EQ(crc16, 0x31C3);
  uint32_t crc32 = 0xFFFFFFFFu;
  for (char c : digits) crc32 = Crc32Update(crc32, static_cast<uint8_t>(c));
  EXPECT_EQ(~crc32, 0xCBF43926u);
}

TEST(ZModemCrc, BlockFormsEqualTheByteForms) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(1000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Length 0 must hand back the starting register unchanged, and 7, 8 and 9 straddle an eight-byte
  // step. The odd starting values expose a block form that ignores the register passed in.
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
    uint32_t one = 0x12345678u;
    uint16_t one16 = 0x4321;
    for (std::size_t i = 0; i < len; ++i) {
      one = Crc32Update(one, data[i]);
      one16 = Crc16Update(one16, data[i]);
    }
    EXPECT_EQ(Crc32Block(0x12345678u, data.data(), len), one) << len;
    EXPECT_EQ(Crc16Block(0x4321, data.data(), len), one16) << len;
  }
}

TEST(ZModemHexHeader, WireExamples) {
  TWire w;
  EXPECT_EQ(w.Hex(ZRQINIT),
            "**\x18"
            "B00000000000000\r\x8a\x11");
  // After the lead-in come type 01, the flags 00 00 00 23 with f0 last, and the check be50. The
  // closing 0x11 follows this header but not the ZFIN and ZACK ones below.
  EXPECT_EQ(w.HexFlags(ZRINIT, 0, 0, 0, 0x23),
            "**\x18"
            "B0100000023be50\r\x8a\x11");
  EXPECT_EQ(w.Hex(ZFIN),
            "**\x18"
            "B0800000000022d\r\x8a");
  // Positions travel lowest byte first, so 0x1234 becomes 34120000. The size is 4 lead-in
  // characters, 14 digits and 2 line-end bytes; a trailing 0x11 would make it 21.
  const std::string ack = w.Hex(ZACK, 0x1234);
  EXPECT_EQ(ack.size(), 20u);
  EXPECT_EQ(ack.substr(0, 14),
            "**\x18"
            "B0334120000");
  EXPECT_EQ(ack.substr(18), "\r\x8a");
  EXPECT_EQ(w.Z.LastFrameType, ZACK);
}

TEST(ZModemBinaryHeader, LeadInAndWidth) {
  TWire w32(true);
  const std::string h32 = w32.Bin(ZFILE);
  EXPECT_EQ(h32.substr(0, 3),
            "*\x18"
            "C");
  // Three lead-in bytes, the type with four header bytes, then four check bytes, or two in the
  // 16-bit form. An escape would add a byte, so these sizes hold only while no header or check
  // byte needs one; another type or position may change that.
  EXPECT_EQ(h32.size(), 3u + 5u + 4u);
  TWire w16(false);
  const std::string h16 = w16.Bin(ZDATA);
  EXPECT_EQ(h16.substr(0, 3),
            "*\x18"
            "A");
  EXPECT_EQ(h16.size(), 3u + 5u + 2u);
}

struct EscapeCase {
  bool Controls;
  std::string In;
  std::string Out;
};

// An escaped byte goes out as 0x18 and the byte with bit 0x40 flipped, so 0x0D becomes 0x18 0x4D,
// while 0xFF has its own form, 0x18 'm'. Without Controls, 0x0D and 0x8D are escaped only right
// after 0x40 or 0xC0, which is why the same bytes after 0x41 pass unchanged. Each case goes
// through both the block and the single-byte escaper, which must agree.
TEST(ZModemEscaper, Cases) {
  const std::vector<EscapeCase> cases = {
      {false, Bytes({0xFF}), Bytes({0x18, 'm'})},
      {false, Bytes({0x7F}), Bytes({0x7F})},
      {false, Bytes({0x40, 0x0D}), Bytes({0x40, 0x18, 0x4D})},
      {false, Bytes({0x40, 0x8D}), Bytes({0x40, 0x18, 0xCD})},
      {false, Bytes({0xC0, 0x0D}), Bytes({0xC0, 0x18, 0x4D})},
      {false, Bytes({0x41, 0x0D, 0x8D}), Bytes({0x41, 0x0D, 0x8D})},
      {false, Bytes({0x10, 0x11, 0x13, 0x18}),
       Bytes({0x18, 0x50, 0x18, 0x51, 0x18, 0x53, 0x18, 0x58})},
      {false, Bytes({0x90, 0x91, 0x93}), Bytes({0x18, 0xD0, 0x18, 0xD1, 0x18, 0xD3})},
      {false, Bytes({0x00, 0x0D, 0x1B, 0x9F, 0x12}), Bytes({0x00, 0x0D, 0x1B, 0x9F, 0x12})},
      {true, Bytes({0x0D, 0x8D, 0x00, 0x9F}),
       Bytes({0x18, 0x4D, 0x18, 0xCD, 0x18, 0x40, 0x18, 0xDF})},
      {true, Bytes({0xFF, 0x7F, 0x20, 0xA0}), Bytes({0x18, 'm', 0x7F, 0x20, 0xA0})},
  };
  for (const auto& c : cases) {
    TWire block;
    block.Z.EscapeControls = c.Controls;
    block.Z.EncodeBlock(reinterpret_cast<const uint8_t*>(c.In.data()),
                        static_cast<int32_t>(c.In.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.Z.EncodeBuf.get()),
                          static_cast<std::size_t>(block.Z.EncodeLength)),
              c.Out);
    // A second engine is needed because the last wire byte left by the block run could decide how
    // the first byte here is escaped.
    TWire single;
    single.Z.EscapeControls = c.Controls;
    for (char b : c.In) single.Z.SendEscapedByte(static_cast<uint8_t>(b));
    single.Z.Socket.FlushBuffer();
    EXPECT_EQ(single.Take(), c.Out);
  }
}

TEST(ZModemEscaper, LastWireByteCarriesAcrossBlocks) {
  TWire w;
  const std::string at = Bytes({0x40});
  const std::string cr = Bytes({0x0D});
  w.Z.EncodeBlock(reinterpret_cast<const uint8_t*>(at.data()), 1);
  w.Z.EncodeBlock(reinterpret_cast<const uint8_t*>(cr.data()), 1);
  // Two bytes, 0x18 0x4D: the 0x0D is escaped because the previous block ended in 0x40.
  // EncodeLength counts the latest block only, or it would be 3 here.
  EXPECT_EQ(w.Z.EncodeLength, 2);
}

// Feeds wire to a fresh reader split at `cut` and returns the reader after ReadHeader.
void ReadSplit(Reader& r, const std::string& wire, std::size_t cut) {
  r.Sock.Feed(wire.substr(0, cut));
  r.Z.ReadHeader();
  // A late cut can already hold a complete header. Reading on would then start looking for another
  // one and could overwrite the result.
  if (r.Z.Status != PsHeaderComplete) {
    r.Sock.Feed(wire.substr(cut));
    r.Z.ReadHeader();
  }
}

TEST(ZModemHeaderReader, EveryKindSplitAtEveryByte) {
  struct Kind {
    const char* Name;
    std::string Wire;
    bool Hex;
  };
  TWire hex;
  TWire b32(true);
  TWire b16(false);
  // Positions full of bytes that need escaping.
  const std::vector<Kind> kinds = {
      {"hex", hex.Hex(ZRPOS, 0x18FF1311), true},
      {"bin32", b32.Bin(ZDATA, 0x18FF1311), false},
      {"bin16", b16.Bin(ZDATA, 0x18FF1311), false},
  };
  for (const auto& k : kinds) {
    for (std::size_t cut = 0; cut <= k.Wire.size(); ++cut) {
      Reader r;
      // The stray star sits directly before the header's own, so the reader must not lose the real
      // lead-in to a false start.
      ReadSplit(r, "garbage*" + k.Wire, cut);
      ASSERT_EQ(r.Z.Status, PsHeaderComplete) << k.Name << " cut " << cut;
      EXPECT_EQ(r.Z.RxType, k.Hex ? ZRPOS : ZDATA);
      EXPECT_EQ(r.Z.RxPosition, 0x18FF1311u) << k.Name << " cut " << cut;
      EXPECT_EQ(r.Z.HeaderWasHex, k.Hex);
      // Name is a char pointer; wrapping the literal in a string compares the text and not the
      // addresses.
      EXPECT_EQ(r.Z.Crc32Now, k.Name == std::string("bin32"));
    }
  }
}

TEST(ZModemHeaderReader, BareXonXoffAreSkippedInTheLeadIn) {
  TWire w;
  Reader r;
  const std::string h = w.Hex(ZRINIT);
  // The header's own two stars are cut off and supplied again with flow-control bytes before,
  // between and after them.
  r.Sock.Feed(std::string("\x11\x13*\x11*\x13") + h.substr(2));
  r.Z.ReadHeader();
  EXPECT_EQ(r.Z.Status, PsHeaderComplete);
  EXPECT_EQ(r.Z.RxType, ZRINIT);
}

TEST(ZModemHeaderReader, UppercaseHexDigitsFailTheCheck) {
  Reader r;
  // A ZRPOS of 0xAB: digits ab in uppercase count as zeros.
  TWire w;
  std::string h = w.Hex(ZRPOS, 0xAB);
  // Characters 4 and 5 are the type, and 6 and 7 the lowest position byte. Read as zeros they give
  // position 0, which does not match the check computed for 0xAB.
  h[6] = 'A';
  h[7] = 'B';
  r.Sock.Feed(h);
  r.Z.ReadHeader();
  EXPECT_EQ(r.Z.Status, PsCrcError);
  EXPECT_EQ(r.Z.TotalErrors, 1);
  // A failed header leaves the reader at the lead-in state, ready to search for the next one
  // without a reset.
  EXPECT_EQ(r.Z.HdrState, HeaderState::Lead);
}

TEST(ZModemHeaderReader, LeadInWithoutHexDigitsIsABadHeaderNotAZrqinit) {
  // Binary data can hold "*", 0x98, 0xC2: with bit 7 stripped a hex header's lead-in.
  // Counted as zeros, bytes that are no digits would make it a ZRQINIT whose check holds.
  TWire w;
  // With bit 7 cleared these are 0x2A, 0x18 and 0x42, that is "*", CAN and "B"; a single star is
  // enough. An all-zero header has an all-zero check, as the ZRQINIT example above shows, so the
  // check alone cannot reject it.
  const std::string lead = "\xaa\x98\xc2";
  const std::string real = w.Hex(ZRPOS, 4096);
  struct Case {
    const char* Name;
    std::string Wire;
  };
  const std::vector<Case> cases = {
      {"no digit at all", lead + std::string(14, 'x') + real},
      {"digits then other bytes", lead + "0000000" + std::string(7, '\xff') + real},
      {"the real header begins inside", lead + "00" + real},
      {"uppercase digits", lead + "0900001000ABCD" + real},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.Wire.size(); cut += 3) {
      Reader r;
      r.Sock.Feed(c.Wire.substr(0, cut));
      r.Sock.Feed(c.Wire.substr(cut));
      int bad = 0;
      for (int i = 0; i < 10 && r.Z.Status != PsHeaderComplete; ++i) {
        r.Z.ReadHeader();
        // ReadHeader returns at the bad header, so the good one behind it takes a further call.
        // Exactly one error is allowed, also where the real header begins among the expected
        // digits and must not be swallowed with them.
        bad += r.Z.Status == PsCrcError;
      }
      ASSERT_EQ(r.Z.Status, PsHeaderComplete) << c.Name << " cut " << cut;
      EXPECT_EQ(r.Z.RxType, ZRPOS) << c.Name;
      EXPECT_EQ(r.Z.RxPosition, 4096u) << c.Name;
      EXPECT_EQ(bad, 1) << c.Name;
      EXPECT_EQ(r.Z.TotalErrors, 1) << c.Name;
    }
  }
}

TEST(ZModemHeaderReader, LongGarbageIsSkippedInBoundedCalls) {
  TWire w;
  // Stale data with no header lead-in in it, then a header.
  std::string garbage(300000, 'g');
  Reader r;
  r.Sock.ChunkSize = 16384;
  r.Sock.Feed(garbage + w.Hex(ZDATA, 1));
  r.Z.ReadHeader();
  EXPECT_EQ(r.Z.Status, PsHeaderPartial);
  // The first call must give up early: it may take less than about two budgets of input, not the
  // whole 300000 bytes.
  EXPECT_GT(r.Sock.Unread(), garbage.size() - 2 * HeaderScanBudget);
  int calls = 1;
  while (r.Z.Status != PsHeaderComplete && calls < 100) {
    r.Z.ReadHeader();
    ++calls;
  }
  EXPECT_EQ(r.Z.Status, PsHeaderComplete);
  EXPECT_EQ(r.Z.RxType, ZDATA);
  // With at most a budget's worth skipped per call, the garbage alone needs this many calls. The
  // limit of 100 above only stops the loop if no header is ever found.
  EXPECT_GE(calls, static_cast<int>(garbage.size() / HeaderScanBudget));
}

TEST(ZModemHeaderReader, CorruptBinaryHeaderFailsTheCheck) {
  for (bool crc32 : {false, true}) {
    TWire w(crc32);
    std::string h = w.Bin(ZDATA, 1000);
    // Byte 3 is the type and 4 onward the position, lowest first: 1000 is 0x3E8, so this turns
    // 0x03 into 0x02. Neither value is escaped, so the framing stays intact and only the check can
    // fail.
    h[5] = static_cast<char>(h[5] ^ 0x01);
    Reader r;
    r.Sock.Feed(h);
    r.Z.ReadHeader();
    EXPECT_EQ(r.Z.Status, PsCrcError) << crc32;
  }
}

TEST(ZModemHeaderReader, CancelThresholdIsFiveCans) {
  for (int cans = 1; cans <= 6; ++cans) {
    Reader r;
    r.Sock.Feed(std::string(static_cast<std::size_t>(cans), '\x18'));
    r.Z.ReadHeader();
    EXPECT_EQ(r.Z.Status == PsCancelled, cans >= 5) << cans;
  }
  // A CAN run broken by another byte starts counting again.
  Reader r;
  // Eight CANs in all, but no more than four in a row.
  r.Sock.Feed("\x18\x18\x18\x18x\x18\x18\x18\x18");
  r.Z.ReadHeader();
  EXPECT_NE(r.Z.Status, PsCancelled);
}

// Reads one subpacket fed in pieces of `chunk` bytes.
bool ReadSub(Reader& r, const std::string& wire, std::size_t chunk, std::string& out) {
  r.Sock.ChunkSize = chunk;
  r.Sock.Feed(wire);
  // Clear once, before the first read; clearing between pieces would lose the partial subpacket. A
  // true result means only that the subpacket ended, so callers must still look at Status for a
  // bad check or an overlong block. On false, out is left untouched.
  r.Z.ClearSubpacketReader();
  for (int guard = 0; guard < 100000; ++guard) {
    if (r.Z.ReadDataSubpacket(r.Z.DataBuf.get())) {
      out.assign(reinterpret_cast<char*>(r.Z.DataBuf.get()), r.Z.SubCount);
      return true;
    }
    if (r.Z.Status == PsCancelled) return false;
    if (r.Sock.Unread() == 0) return false;
  }
  return false;
}

TEST(ZModemSubpacket, AllByteValuesEveryEndBothWidths) {
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  // These pairs bring in the rule for 0x0D and 0x8D after "@", which the plain run of values does
  // not reach.
  data += "@\r@\x8d";
  const std::pair<uint8_t, uint16_t> ends[] = {
      {ZCRCE, PsEndCrcE}, {ZCRCG, PsEndCrcG}, {ZCRCQ, PsEndCrcQ}, {ZCRCW, PsEndCrcW}};
  for (bool crc32 : {false, true}) {
    for (bool controls : {false, true}) {
      for (auto [end, status] : ends) {
        TWire w(crc32);
        w.Z.EscapeControls = controls;
        const std::string wire = w.Sub(data, end);
        for (std::size_t chunk : {1u, 3u, 4096u}) {
          Reader r;
          // No header is read here, and it is the header that otherwise sets the check width, so
          // the test must set it to match the writer.
          r.Z.Crc32Now = crc32;
          std::string got;
          ASSERT_TRUE(ReadSub(r, wire, chunk, got)) << crc32 << controls << chunk;
          EXPECT_EQ(r.Z.Status, status);
          EXPECT_EQ(got, data);
        }
      }
    }
  }
}

TEST(ZModemSubpacket, EndIsReportedOnlyAfterItsCheckBytes) {
  TWire w;
  const std::string wire = w.Sub("abc", ZCRCE);
  Reader r;
  r.Sock.Feed(wire.substr(0, wire.size() - 1));
  r.Z.ClearSubpacketReader();
  EXPECT_FALSE(r.Z.ReadDataSubpacket(r.Z.DataBuf.get()));
  // The reader is not cleared in between: the end byte and the check bytes already seen must
  // survive the false return.
  r.Sock.Feed(wire.substr(wire.size() - 1));
  EXPECT_TRUE(r.Z.ReadDataSubpacket(r.Z.DataBuf.get()));
  EXPECT_EQ(r.Z.Status, PsEndCrcE);
}

TEST(ZModemSubpacket, EmptyBlockIsAValidSubpacket) {
  for (bool crc32 : {false, true}) {
    TWire w(crc32);
    const std::string wire = w.Sub("", ZCRCE);
    EXPECT_EQ(wire.substr(0, 2),
              "\x18"
              "h");
    Reader r;
    r.Z.Crc32Now = crc32;
    // Starts non-empty, so an empty result proves that the read really stored something.
    std::string got = "x";
    ASSERT_TRUE(ReadSub(r, wire, 4096, got));
    EXPECT_EQ(r.Z.Status, PsEndCrcE);
    EXPECT_TRUE(got.empty());
  }
}

TEST(ZModemSubpacket, CorruptDataFailsTheCheckAndCountsErrors) {
  TWire w;
  std::string wire = w.Sub(std::string(100, 'x'), ZCRCG);
  // An 'x' is not escaped, so wire offset 50 is data byte 50 and the damage leaves the framing
  // whole. The read therefore still ends normally, with the error in Status.
  wire[50] = 'y';
  Reader r;
  std::string got;
  ASSERT_TRUE(ReadSub(r, wire, 4096, got));
  EXPECT_EQ(r.Z.Status, PsCrcError);
  EXPECT_EQ(r.Z.RetryCount, 1);
  EXPECT_EQ(r.Z.TotalErrors, 1);
}

TEST(ZModemSubpacket, LongerThanTheBlockSize) {
  TWire w;
  Reader r;
  r.Z.BlockSize = 100;
  std::string got;
  // One byte over the limit: the count stops at 100 and the subpacket is reported as long, not as
  // a failed check.
  ASSERT_TRUE(ReadSub(r, w.Sub(std::string(101, 'x'), ZCRCG), 4096, got));
  EXPECT_EQ(r.Z.Status, PsLongSubpacket);
  EXPECT_EQ(r.Z.SubCount, 100);
  EXPECT_EQ(r.Z.TotalErrors, 1);
}

TEST(ZModemSubpacket, XonXoffBareAreDroppedEscapedAreData) {
  TWire w;
  const std::string wire = w.Sub(
      "a\x11"
      "b\x13"
      "c",
      ZCRCE);  // escaped on the wire
  // Insert bare flow-control bytes of both parities between data bytes.
  std::string noisy;
  for (char c : wire) {
    noisy.push_back(c);
    // The noise goes in after a letter and so never between a 0x18 and the byte it escapes, where
    // a flow-control byte would count as data.
    if (c == 'a' || c == 'c') noisy += "\x11\x93\x13\x91";
  }
  for (std::size_t chunk : {1u, 4096u}) {
    Reader r;
    std::string got;
    ASSERT_TRUE(ReadSub(r, noisy, chunk, got));
    EXPECT_EQ(r.Z.Status, PsEndCrcE);
    EXPECT_EQ(got,
              "a\x11"
              "b\x13"
              "c");
  }
}

TEST(ZModemSubpacket, RubEscapes) {
  Reader r;
  r.Sock.Feed(Bytes({'a', 0x18, 'l', 0x18, 'm'}));
  r.Z.ClearSubpacketReader();
  (void)r.Z.ReadDataSubpacket(r.Z.DataBuf.get());
  // The input has no end marker, so the read's result says nothing; the count shows the bytes
  // decoded so far. Flipping bit 0x40 would turn 'l' and 'm' into 0x2C and 0x2D, so both need
  // their own rule.
  EXPECT_EQ(r.Z.SubCount, 3);
  EXPECT_EQ(r.Z.DataBuf[1], 0x7F);
  EXPECT_EQ(r.Z.DataBuf[2], 0xFF);
}

TEST(ZModemSubpacket, CansInsideDataCancelOnlyAtSix) {
  for (int cans = 2; cans <= 7; ++cans) {
    Reader r;
    r.Sock.Feed("ab" + std::string(static_cast<std::size_t>(cans), '\x18'));
    r.Z.ClearSubpacketReader();
    const bool ended = r.Z.ReadDataSubpacket(r.Z.DataBuf.get());
    EXPECT_FALSE(ended);
    // One more than the header reader needs: five CANs in a row are still tolerated inside data.
    EXPECT_EQ(r.Z.Status == PsCancelled, cans >= 6) << cans;
  }
}

TEST(ZModemSubpacket, EscapeSplitFromItsByte) {
  TWire w;
  const std::string wire = w.Sub(Bytes({0xFF, 0x18, 0x11}), ZCRCW);
  for (std::size_t cut = 1; cut < wire.size(); ++cut) {
    Reader r;
    r.Sock.Feed(wire.substr(0, cut));
    r.Z.ClearSubpacketReader();
    bool done = r.Z.ReadDataSubpacket(r.Z.DataBuf.get());
    // A cut after the first byte leaves a lone 0x18, and the 'm' arriving in the next call must
    // still become 0xFF, so the pending escape has to outlive the call.
    if (!done) {
      r.Sock.Feed(wire.substr(cut));
      done = r.Z.ReadDataSubpacket(r.Z.DataBuf.get());
    }
    ASSERT_TRUE(done) << cut;
    EXPECT_EQ(r.Z.Status, PsEndCrcW) << cut;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Z.DataBuf.get()), r.Z.SubCount),
              Bytes({0xFF, 0x18, 0x11}));
  }
}

TEST(ZModemCancel, SendsEightCansTenBackspacesAndTheLineKillDroppingUnsentOutput) {
  TWire w;
  w.Z.Socket.BufWriteStr("unsent");
  w.Z.CancelTransfer();
  // "unsent" must be missing from the output. Eight CANs exceed both the five that stop a header
  // read and the six that stop a subpacket read.
  EXPECT_EQ(w.Take(), std::string(8, '\x18') + std::string(10, '\x08') + "\x15");
  EXPECT_EQ(w.Z.Status, PsCancelled);
}

TEST(ZModemAttention, SkipsBreakAndStopsAtZero) {
  TWire w;
  const char text[] =
      "ab\xdd"
      "c";
  // The size includes the closing zero, which is where sending stops; the 0xDD puts no byte on the
  // wire.
  std::memcpy(w.Z.Attention, text, sizeof text);
  w.Z.SendAttention();
  EXPECT_EQ(w.Take(), "abc");
  // With no zero anywhere in the array, its size of 32 is the only thing that ends the send.
  std::memset(w.Z.Attention, 'x', sizeof w.Z.Attention);
  w.Z.SendAttention();
  EXPECT_EQ(w.Take(), std::string(32, 'x'));
}

}  // namespace
}  // namespace warden
