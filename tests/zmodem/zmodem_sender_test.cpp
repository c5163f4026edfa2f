#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fake_peers.h"
#include "support/clock.h"
#include "temp_dir.h"
#include "zmodem/zmodem.h"
#include "zmodem/zmodem_crc.h"

namespace warden {
namespace {

using test::TFakeReceiver;
using test::TMemorySocket;
using test::TTempDir;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

struct SendRun {
  SendRun() : Z(Sock, ZVariant::Upload) {
    test::UseSocketClock(Z, Sock);
    Peer.Attach(Sock);
    Z.FileEventProc = [this](TProtocol& p, uint8_t event) {
      Events.push_back(event);
      if (event == FeSendFailed) FailedWith = p.Status;
    };
  }
  std::string Add(const std::string& name, const std::string& data) {
    const std::string path = Dir / name;
    std::ofstream(path, std::ios::binary) << data;
    Names.push_back(path);
    return path;
  }
  // The files added, handed to the sender as its list.
  void GiveList() {
    Z.AllocFileList(List, 8192);
    for (const auto& n : Names) Z.AddFile(List, n);
    Z.SetFileList(&List);
  }
  void Go() {
    GiveList();
    Z.Send();
  }
  int Events_(uint8_t e) const {
    int n = 0;
    for (uint8_t x : Events) n += x == e;
    return n;
  }

  TTempDir Dir;
  TMemorySocket Sock;
  TFakeReceiver Peer;
  TZModem Z;
  std::vector<std::string> Names;
  std::vector<uint8_t> List;
  std::vector<uint8_t> Events;
  // The status a failed file ended with.
  uint16_t FailedWith = 0;
};

TEST(ZModemSender, StartsWithAutostartTextAndZrqinit) {
  SendRun r;
  r.Add("f", "x");
  r.Go();
  EXPECT_EQ(r.Sock.Written.substr(0, 3 + 21),
            "rz\r**\x18"
            "B00000000000000\r\x8a\x11");
  // The CRC-32 receiver gets its ZFILE as a CRC-32 binary header.
  const std::size_t zfile = r.Sock.Written.find(
      "*\x18"
      "C\x04");
  EXPECT_NE(zfile, std::string::npos);
  EXPECT_EQ(r.Z.Status, PsOk);
  EXPECT_EQ(r.Sock.Written.substr(r.Sock.Written.size() - 2), "OO");
}

TEST(ZModemSender, FileArrivesWholeWithItsInformation) {
  SendRun r;
  const std::string data = RandomBytes(100000, 1);
  r.Add("docs.bin", data);
  r.Go();
  EXPECT_EQ(r.Peer.Data, data);
  const std::string expected = std::string("docs.bin\0", 9) + "100000 ";
  EXPECT_EQ(r.Peer.FileInfo.substr(0, expected.size()), expected);
  EXPECT_EQ(r.Peer.FileInfo.back(), '\0');
  EXPECT_EQ(r.Events_(FeSendComplete), 1);
  // One frame of ZCRCG subpackets ending with ZCRCE, then ZEOF.
  EXPECT_EQ(r.Peer.Count(ZDATA), 1);
  EXPECT_EQ(r.Peer.Subs.back().End, PsEndCrcE);
  EXPECT_EQ(r.Peer.Count(ZEOF), 1);
  // ZFILE offered resume and the management option ZMNEW.
  ASSERT_GE(r.Peer.Frames.size(), 2u);
  const auto& offer = r.Peer.Frames[1];
  EXPECT_EQ(offer.Type, ZFILE);
  EXPECT_EQ(offer.Bytes[ZF0], ZCRESUM);
  EXPECT_EQ(offer.Bytes[ZF1], ZMNEW);
}

TEST(ZModemSender, StreamingSubpacketsGoOutTogetherInWritesOfAtMost8KiB) {
  SendRun r;
  const std::string data = RandomBytes(200000, 9);
  r.Add("f", data);
  r.Go();
  EXPECT_EQ(r.Peer.Data, data);
  // 196 subpackets of 1 KiB, a little longer escaped, in writes of 6 to 8 KiB: about 30
  // of them, besides the few headers written on their own.
  std::size_t gathered = 0;
  for (std::size_t n : r.Sock.WriteSizes) {
    EXPECT_LE(n, 8192u);
    if (n > 4096) ++gathered;
  }
  EXPECT_GE(gathered, 25u);
  EXPECT_LT(r.Sock.WriteSizes.size(), 50u);
}

TEST(ZModemSender, EmptyFileIsOneEmptyZcrceSubpacket) {
  SendRun r;
  r.Add("empty", "");
  r.Go();
  ASSERT_EQ(r.Peer.Subs.size(), 2u);  // the file information, then the data
  EXPECT_EQ(r.Peer.Subs[1].Length, 0u);
  EXPECT_EQ(r.Peer.Subs[1].End, PsEndCrcE);
  EXPECT_EQ(r.Events_(FeSendComplete), 1);
}

TEST(ZModemSender, ContinuesFromTheReceiversPosition) {
  SendRun r;
  const std::string data = RandomBytes(5000, 2);
  r.Add("f", data);
  r.Peer.StartAt = 3000;
  r.Peer.Data = data.substr(0, 3000);
  r.Go();
  EXPECT_EQ(r.Peer.Frames[2].Type, ZDATA);
  EXPECT_EQ(r.Peer.Frames[2].Position, 3000u);
  EXPECT_EQ(r.Peer.Data, data);
}

TEST(ZModemSender, RepositionHalvesTheBlockForFourBlocks) {
  SendRun r;
  r.Add("f", RandomBytes(20000, 3));
  r.Peer.RposAfterBlocks = 3;
  r.Peer.RposTo = 1024;
  r.Go();
  ASSERT_EQ(r.Peer.Count(ZDATA), 2);
  EXPECT_EQ(r.Peer.Frames[3].Type, ZDATA);
  EXPECT_EQ(r.Peer.Frames[3].Position, 1024u);
  // Subpackets: the file information, three blocks of 1024, then after the reposition
  // four of 512 and the full 1024 again.
  ASSERT_GE(r.Peer.Subs.size(), 9u);
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(r.Peer.Subs[i].Length, 1024u) << i;
  for (std::size_t i = 4; i <= 7; ++i) EXPECT_EQ(r.Peer.Subs[i].Length, 512u) << i;
  EXPECT_EQ(r.Peer.Subs[8].Length, 1024u);
  EXPECT_GE(r.Z.TotalErrors, 1);
  EXPECT_EQ(r.Peer.Data, RandomBytes(20000, 3));
}

TEST(ZModemSender, RepeatedRequestIsAnsweredOnceDistinctOnesEach) {
  struct Case {
    const char* Name;
    int Repeats;
    std::vector<uint32_t> Others;
    std::vector<uint32_t> Frames;  // positions of the ZDATA headers sent
  };
  // A receiver that sends its request again while the broken-off stream is still arriving
  // gets one new frame, not one that cuts off the next; requests for other positions are
  // each answered.
  const std::vector<Case> cases = {
      {"once", 1, {}, {0, 1024}},
      {"three times", 3, {}, {0, 1024}},
      {"after another position", 2, {2048}, {0, 2048, 1024}},
  };
  for (const Case& c : cases) {
    SendRun r;
    r.Add("f", RandomBytes(20000, 3));
    r.Peer.RposAfterBlocks = 5;
    r.Peer.RposTo = 1024;
    r.Peer.RposRepeats = c.Repeats;
    r.Peer.RposAlso = c.Others;
    std::vector<uint32_t> frames;
    r.Z.TraceProc = [&frames](TZModem&, ZTrace event, uint8_t type, uint32_t position) {
      if (event == ZTrace::HeaderSent && type == ZDATA) frames.push_back(position);
    };
    r.Go();
    EXPECT_EQ(frames, c.Frames) << c.Name;
    EXPECT_EQ(r.Events_(FeSendComplete), 1) << c.Name;
    // The fake receiver follows one frame at a time: it checks the data where the sender
    // sends one frame per request.
    if (c.Others.empty()) {
      EXPECT_TRUE(r.Peer.Data == RandomBytes(20000, 3)) << c.Name;
      // The block held back while the repeats were read still carries its own check.
      for (const auto& sub : r.Peer.Subs) EXPECT_NE(sub.End, PsCrcError) << c.Name;
    }
  }
}

TEST(ZModemSender, RequestRepeatedLaterIsAnsweredAgain) {
  // The same request comes again fifteen blocks, here more than ten seconds, after it was
  // answered: the receiver has lost the answer, and gets a new frame. Soon after the
  // answer it would be a stale repeat.
  for (const bool clockMoves : {true, false}) {
    SendRun r;
    r.Add("f", RandomBytes(30000, 4));
    r.Peer.RposAfterBlocks = 5;
    r.Peer.RposAgainAfterBlocks = 20;
    r.Peer.RposTo = 1024;
    auto previous = r.Sock.OnIdle;
    r.Sock.OnIdle = [previous, clockMoves](TMemorySocket& s) {
      if (clockMoves) s.Clock += 1000;
      previous(s);
    };
    std::vector<uint32_t> frames;
    r.Z.TraceProc = [&frames](TZModem&, ZTrace event, uint8_t type, uint32_t position) {
      if (event == ZTrace::HeaderSent && type == ZDATA) frames.push_back(position);
    };
    r.Go();
    const std::vector<uint32_t> want =
        clockMoves ? std::vector<uint32_t>{0, 1024, 1024} : std::vector<uint32_t>{0, 1024};
    EXPECT_EQ(frames, want) << clockMoves;
    EXPECT_EQ(r.Events_(FeSendComplete), 1) << clockMoves;
    if (clockMoves) {
      EXPECT_TRUE(r.Peer.Data == RandomBytes(30000, 4));
    }
  }
}

TEST(ZModemSender, ReceiverBufferSizeGivesZcrcwAndNewFrames) {
  SendRun r;
  r.Add("f", RandomBytes(10000, 4));
  r.Peer.BufferSize = 4096;
  r.Go();
  // Blocks 4 and 8 of 1024 bytes end with ZCRCW; a ZDATA follows each ZACK.
  ASSERT_GE(r.Peer.Subs.size(), 11u);
  EXPECT_EQ(r.Peer.Subs[4].End, PsEndCrcW);
  EXPECT_EQ(r.Peer.Subs[3].End, PsEndCrcG);
  EXPECT_EQ(r.Peer.Subs[8].End, PsEndCrcW);
  EXPECT_EQ(r.Peer.Count(ZDATA), 3);
  EXPECT_EQ(r.Peer.Data, RandomBytes(10000, 4));
}

TEST(ZModemSender, SkippedFileGoesOnToTheNext) {
  SendRun r;
  r.Add("a", "aaa");
  r.Add("b", "bbb");
  r.Peer.AnswerToFile = ZSKIP;
  r.Go();
  EXPECT_EQ(r.Events_(FeSendSkipped), 2);
  EXPECT_EQ(r.Peer.Count(ZFILE), 2);
  EXPECT_EQ(r.Peer.Count(ZDATA), 0);
  EXPECT_EQ(r.Z.Status, PsOk);
}

TEST(ZModemSender, SkipAfterEndOfFileCountsAsSent) {
  SendRun r;
  r.Add("a", "aaa");
  r.Peer.AnswerToEof = ZSKIP;
  r.Go();
  EXPECT_EQ(r.Events_(FeSendComplete), 1);
}

TEST(ZModemSender, CrcRequestIsAnsweredWithTheCrcOfTheFirstBytesAsked) {
  // The receiver asks for the check sum of as many bytes as it has; 0 asks for all.
  const struct {
    uint32_t Asked;
    uint32_t Crc;
  } cases[] = {{0, 0xCBF43926u}, {4, 0x9BE3E0A3u}, {9, 0xCBF43926u}, {100, 0xCBF43926u}};
  for (const auto& c : cases) {
    SendRun r;
    const std::string data = "123456789";
    const std::string path = r.Add("c", data);
    r.Peer.AnswerToFile = ZCRC;
    r.Peer.CrcLength = c.Asked;
    r.Go();
    const std::vector<test::HexHeader> hex = test::HexHeadersIn(r.Sock.Written);
    bool found = false;
    for (const auto& h : hex) {
      if (h.Type == ZCRC) {
        found = true;
        EXPECT_EQ(h.Position(), c.Crc) << c.Asked;
      }
    }
    EXPECT_TRUE(found) << c.Asked;
    EXPECT_EQ(r.Peer.Data, data);
    // The register over the whole file, not inverted, as the helper of that name gives it.
    EXPECT_EQ(TZModem::FileCrc32(path), ~0xCBF43926u);
    EXPECT_EQ(TZModem::FileCrc32(r.Dir / "absent"), 0xFFFFFFFFu);
  }
}

TEST(ZModemSender, CommandAndChallengeBeforeTheReceiverIsReady) {
  SendRun r;
  r.Add("f", "x");
  test::TWire w;
  r.Sock.Feed(w.Hex(ZCOMMAND) + w.Hex(ZCHALLENGE, 0x01020304));
  r.Go();
  const std::vector<test::HexHeader> hex = test::HexHeadersIn(r.Sock.Written);
  ASSERT_GE(hex.size(), 3u);
  EXPECT_EQ(hex[1].Type, ZNAK);
  EXPECT_EQ(hex[2].Type, ZACK);
  EXPECT_EQ(hex[2].Position(), 0x01020304u);
}

TEST(ZModemSender, UnreadableFileCancelsTheBatch) {
  SendRun r;
  r.Names.push_back(r.Dir / "missing");
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoFileName);  // not found
  EXPECT_EQ(r.Events_(FeSendFailed), 1);
  EXPECT_NE(r.Sock.Written.find(std::string(8, '\x18') + std::string(10, '\x08')),
            std::string::npos);
}

TEST(ZModemSender, ReadOnlyFileCanBeSent) {
  SendRun r;
  const std::string path = r.Add("ro", "readonly");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  r.Go();
  EXPECT_EQ(r.Peer.Data, "readonly");
}

TEST(ZModemSender, FileBeyondTheWireIsRefusedBeforeAnythingIsSent) {
  SendRun r;
  const std::string big = r.Dir / "big";
  {
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x100000000ll), 0);
    close(fd);
  }
  r.Names.push_back(big);
  r.Add("small", "s");
  r.Go();
  EXPECT_EQ(r.Events_(FeSendFailed), 1);
  EXPECT_EQ(r.Events_(FeSendComplete), 1);
  EXPECT_EQ(r.Peer.Count(ZFILE), 1);
  EXPECT_EQ(r.Peer.FileInfo.substr(0, 6), std::string("small\0", 6));
}

TEST(ZModemSender, FileBetweenTwoAndFourGiBKeepsItsSize) {
  SendRun r;
  const std::string big = r.Dir / "big";
  {
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0xC0000000ll), 0);
    close(fd);
  }
  r.Names.push_back(big);
  r.Peer.AnswerToFile = ZSKIP;
  r.Go();
  EXPECT_EQ(r.Peer.FileInfo.substr(0, 15), std::string("big\0"
                                                       "3221225472 ",
                                                       15));
}

// Nobody answers: a ZRQINIT every ten seconds, and after a minute without progress the
// end, as after a cancel.
TEST(ZModemSender, SilentReceiverEndsAfterAMinuteWithoutProgress) {
  SendRun r;
  r.Add("f", "x");
  r.Sock.OnIdle = nullptr;
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoProgress);
  EXPECT_EQ(test::HexHeadersIn(r.Sock.Written).size(), 6u);
  EXPECT_GE(r.Sock.Clock, 60000);
  EXPECT_NE(r.Sock.Written.find(std::string(8, '\x18') + std::string(10, '\b')), std::string::npos);
}

TEST(ZModemSender, CancelledByTheReceiver) {
  SendRun r;
  r.Add("f", RandomBytes(50000, 5));
  r.Peer.AnswerToFile = ZRPOS;
  r.Sock.OnIdle = [&r](TMemorySocket& s) {
    r.Peer.React(s);
    if (r.Peer.Blocks >= 3) s.Feed(std::string(8, '\x18'));
  };
  r.Go();
  EXPECT_EQ(r.Z.Status, PsCancelled);
  EXPECT_EQ(r.Events_(FeSendFailed), 1);
}

// A batch of small files to a receiver that answers at once takes no time: the sender
// never waits while the receiver's answer is there to be read.
TEST(ZModemSender, BatchToAPromptReceiverTakesNoTime) {
  SendRun r;
  for (int i = 0; i < 20; ++i) r.Add("f" + std::to_string(i), RandomBytes(3000, 10 + i));
  r.Go();
  EXPECT_EQ(r.Events_(FeSendComplete), 20);
  EXPECT_EQ(r.Z.Status, PsOk);
  EXPECT_EQ(r.Sock.Clock, 0);
  EXPECT_EQ(r.Sock.Waits, 0);
}

// A receiver that keeps asking for the same position (its data always fails there): each
// request is answered, but they are counted for the position, and after twenty the file
// ends as after a cancel.
TEST(ZModemSender, PositionAskedForWithoutEndEndsTheFileLikeACancel) {
  SendRun r;
  r.Add("f", RandomBytes(30000, 11));
  test::TWire w;
  int asked = 0;
  r.Sock.OnIdle = [&](TMemorySocket& s) {
    r.Peer.React(s);
    // Each new frame from 2048 on is asked for again, a little later each time.
    if (r.Peer.Blocks >= 3 && r.Peer.DataPos >= 4096 && asked < 40) {
      ++asked;
      r.Peer.DataPos = 2048;
      s.Clock += 6000;
      s.Feed(w.Hex(ZRPOS, 2048));
    }
  };
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoProgress);
  EXPECT_EQ(r.FailedWith, PsNoProgress);
  EXPECT_LE(asked, 21);
  EXPECT_NE(r.Sock.Written.find(std::string(8, '\x18') + std::string(10, '\b')), std::string::npos);
}

// Escape during an upload: the cancel sequence, the file failed with PsCancelled, and the
// receiver's last words drained.
TEST(ZModemSender, CancelFromHereEndsTheUpload) {
  SendRun r;
  r.Add("f", RandomBytes(200000, 12));
  r.GiveList();
  r.Z.Now = 0;
  r.Z.SendInit();
  bool cancelled = false;
  int steps = 0;
  while (r.Z.Step(r.Sock.Clock) != 2 && ++steps < 1000000) {
    if (!cancelled && r.Z.FilePosition >= 50000) {
      cancelled = true;
      r.Z.Cancel();
      r.Sock.OnIdle = nullptr;
      r.Sock.Feed(test::TWire().Hex(ZRPOS, 1024));
    }
    const int ms = r.Z.WaitMs();
    if (ms > 0) r.Sock.WaitForData(ms);
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(r.FailedWith, PsCancelled);
  EXPECT_EQ(r.Z.Status, PsCancelled);
  const std::size_t can = r.Sock.Written.rfind(std::string(8, '\x18') + std::string(10, '\b'));
  ASSERT_NE(can, std::string::npos);
  // Nothing after the cancel sequence, and what the receiver said is not left over.
  EXPECT_EQ(can + 19, r.Sock.Written.size());
  EXPECT_EQ(r.Sock.Unread(), 0u);
}

}  // namespace
}  // namespace warden
