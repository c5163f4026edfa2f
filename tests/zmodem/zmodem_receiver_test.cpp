#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fake_peers.h"
#include "file_text.h"
#include "support/clock.h"
#include "temp_dir.h"
#include "zmodem/zmodem.h"

namespace warden {
namespace {

using test::HexHeader;
using test::TFakeFile;
using test::TFakeSender;
using test::TMemorySocket;
using test::TTempDir;

void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// One receiver run against a fake sender, with the file events it reported.
struct ReceiveRun {
  explicit ReceiveRun(std::initializer_list<TFakeFile> files)
      : Peer(std::vector<TFakeFile>(files)), Z(Sock, ZVariant::Download) {
    Z.AnnounceDelayMs = 0;
    test::UseSocketClock(Z, Sock);
    Z.SetDestDir(Dir.Slash());
    Peer.Attach(Sock);
    Z.FileEventProc = [this](TProtocol& p, uint8_t event) {
      Events.push_back(event);
      if (event == FeReceiveComplete) Completed.push_back(p.FileName);
      if (event == FeReceiveFailed) Failed.push_back(p.FileName);
    };
  }
  void Go() { Z.Receive(); }
  std::vector<uint8_t> HeardTypes() const {
    std::vector<uint8_t> t;
    for (const HexHeader& h : Peer.Heard) t.push_back(h.Type);
    return t;
  }
  int Count(uint8_t type) const {
    int n = 0;
    for (const HexHeader& h : Peer.Heard) n += h.Type == type;
    return n;
  }
  std::string Path(const std::string& name) const { return Dir / name; }

  TTempDir Dir;
  TMemorySocket Sock;
  TFakeSender Peer;
  TZModem Z;
  std::vector<uint8_t> Events;
  std::vector<std::string> Completed;
  std::vector<std::string> Failed;
};

TEST(ZModemReceiver, BatchArrivesWholeAndEndsWithOverAndOut) {
  ReceiveRun r({{"a.bin", RandomBytes(20000, 1)}, {"empty", ""}, {"b.txt", "hello\r\n"}});
  r.Peer.AfterOO = "$ ";
  r.Go();
  EXPECT_EQ(r.Z.Status, PsOk);
  EXPECT_EQ(test::FileText(r.Path("a.bin")), RandomBytes(20000, 1));
  EXPECT_EQ(test::FileText(r.Path("b.txt")), "hello\r\n");
  struct stat st {};
  ASSERT_EQ(stat(r.Path("empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(r.Completed.size(), 3u);
  EXPECT_TRUE(r.Failed.empty());
  // The first announcement carries no buffer limit and the flags 0x23.
  ASSERT_FALSE(r.Peer.Heard.empty());
  EXPECT_EQ(r.Peer.Heard[0].Type, ZRINIT);
  EXPECT_EQ(r.Peer.Heard[0].Bytes[3], 0x23);
  EXPECT_EQ(r.Peer.Heard.back().Type, ZFIN);
  // What the remote sent after "OO" stays for the session.
  EXPECT_EQ(r.Sock.Unread(), 2u);
}

TEST(ZModemReceiver, DirectoryPartOfTheNameIsDropped) {
  ReceiveRun r(
      {{"docs/readme.txt", "one"}, {"docs\\other.txt", "two"}, {"/etc/x/../passwd", "three"}});
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("readme.txt")), "one");
  EXPECT_EQ(test::FileText(r.Path("other.txt")), "two");
  EXPECT_EQ(test::FileText(r.Path("passwd")), "three");
  EXPECT_EQ(r.Completed.size(), 3u);
}

TEST(ZModemReceiver, NamesThatNameADirectoryAreSkippedAndTheBatchGoesOn) {
  ReceiveRun r(
      {{"", "x"}, {".", "x"}, {"..", "x"}, {"dir/..", "x"}, {"dir/", "x"}, {"ok", "fine"}});
  r.Go();
  EXPECT_EQ(r.Count(ZSKIP), 5);
  EXPECT_EQ(test::FileText(r.Path("ok")), "fine");
  EXPECT_EQ(r.Completed.size(), 1u);
  EXPECT_EQ(r.Z.Status, PsOk);
}

TEST(ZModemReceiver, SymbolicLinkUnderTheOfferedNameIsNotWrittenThrough) {
  TTempDir elsewhere;
  const std::string target = elsewhere / "precious";
  WriteFile(target, "keep");
  ReceiveRun r({{"link", "overwrite!"}, {"after", "ok"}});
  ASSERT_EQ(symlink(target.c_str(), r.Path("link").c_str()), 0);
  r.Go();
  EXPECT_EQ(test::FileText(target), "keep");
  EXPECT_EQ(r.Count(ZSKIP), 1);
  EXPECT_EQ(test::FileText(r.Path("after")), "ok");
  // A dangling link is not followed into creating its target either.
  ReceiveRun d({{"dangling", "data"}});
  ASSERT_EQ(symlink((elsewhere / "new").c_str(), d.Path("dangling").c_str()), 0);
  d.Go();
  EXPECT_NE(access((elsewhere / "new").c_str(), F_OK), 0);
  EXPECT_EQ(d.Count(ZSKIP), 1);
}

TEST(ZModemReceiver, ADirectoryOrFifoUnderTheNameIsSkipped) {
  ReceiveRun r({{"sub", "x"}, {"fifo", "y"}, {"ok", "z"}});
  ASSERT_EQ(mkdir(r.Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(r.Path("fifo").c_str(), 0644), 0);
  r.Go();
  EXPECT_EQ(r.Count(ZSKIP), 2);
  EXPECT_EQ(test::FileText(r.Path("ok")), "z");
}

TEST(ZModemReceiver, ShorterExistingFileIsContinuedFromItsLengthOnceProven) {
  const std::string data = RandomBytes(10000, 2);
  ReceiveRun r({{"part", data}});
  WriteFile(r.Path("part"), data.substr(0, 3000));
  r.Go();
  EXPECT_EQ(r.Peer.CrcAsked, std::vector<uint32_t>{3000u});
  ASSERT_FALSE(r.Peer.Positions.empty());
  EXPECT_EQ(r.Peer.Positions[0], 3000u);
  EXPECT_EQ(r.Peer.DataBytesSent, 7000u);
  EXPECT_EQ(test::FileText(r.Path("part")), data);
  EXPECT_EQ(r.Completed.size(), 1u);
  ASSERT_EQ(r.Z.Outcomes.size(), 1u);
  EXPECT_EQ(r.Z.Outcomes[0].Placement, FilePlacement::Continued);
  EXPECT_EQ(r.Z.Outcomes[0].Bytes, 10000);
}

// A file of the name that is not proven to be the start of the incoming one keeps every
// byte, and the incoming file goes under a free new name beside it.
TEST(ZModemReceiver, UnprovenExistingFileIsKeptAndTheNewOneStoredBesideIt) {
  const std::string incoming(100, 'n');
  const struct {
    const char* Name;
    std::string Old;
    bool Answer;
    bool Asked;
  } cases[] = {
      {"unrelated shorter", std::string(40, 'o'), true, true},
      {"unrelated equal", std::string(100, 'o'), true, true},
      {"longer", std::string(150, 'n'), true, false},
      {"true prefix, sender cannot answer", std::string(40, 'n'), false, true},
  };
  for (const auto& c : cases) {
    ReceiveRun r({{"f", incoming}});
    r.Peer.AnswerCrc = c.Answer;
    WriteFile(r.Path("f"), c.Old);
    WriteFile(r.Path("f.1"), "taken");
    r.Go();
    EXPECT_EQ(!r.Peer.CrcAsked.empty(), c.Asked) << c.Name;
    EXPECT_EQ(test::FileText(r.Path("f")), c.Old) << c.Name;
    EXPECT_EQ(test::FileText(r.Path("f.1")), "taken") << c.Name;
    EXPECT_EQ(test::FileText(r.Path("f.2")), incoming) << c.Name;
    ASSERT_EQ(r.Z.Outcomes.size(), 1u) << c.Name;
    EXPECT_EQ(r.Z.Outcomes[0].Name, "f.2") << c.Name;
    EXPECT_EQ(r.Z.Outcomes[0].Placement, FilePlacement::Renamed) << c.Name;
    EXPECT_EQ(r.Z.Outcomes[0].Result, FileResult::Complete) << c.Name;
  }
}

TEST(ZModemReceiver, IdenticalFileIsSkipped) {
  const std::string data = RandomBytes(5000, 7);
  ReceiveRun r({{"same", data}, {"next", "n"}});
  WriteFile(r.Path("same"), data);
  r.Go();
  EXPECT_EQ(r.Peer.CrcAsked, std::vector<uint32_t>{5000u});
  EXPECT_EQ(r.Count(ZSKIP), 1);
  EXPECT_EQ(test::FileText(r.Path("same")), data);
  EXPECT_NE(access(r.Path("same.1").c_str(), F_OK), 0);
  EXPECT_EQ(test::FileText(r.Path("next")), "n");
  ASSERT_EQ(r.Z.Outcomes.size(), 2u);
  EXPECT_EQ(r.Z.Outcomes[0].Result, FileResult::Skipped);
  EXPECT_EQ(r.Z.Outcomes[0].Status, PsSkipIdentical);
}

TEST(ZModemReceiver, ProtectRefusesAnExistingFileUnlessShorter) {
  ReceiveRun r(
      {{"same", "abcdef", ZMPROT}, {"short", "abcdef", ZMPROT}, {"absent", "abc", ZMPROT}});
  WriteFile(r.Path("same"), "ABCDEF");
  WriteFile(r.Path("short"), "abc");
  r.Go();
  EXPECT_EQ(r.Count(ZSKIP), 1);
  EXPECT_EQ(test::FileText(r.Path("same")), "ABCDEF");
  EXPECT_EQ(test::FileText(r.Path("short")), "abcdef");
  EXPECT_EQ(test::FileText(r.Path("absent")), "abc");
}

TEST(ZModemReceiver, AppendAndReplaceOnlyWhenOverwriteAllowsThem) {
  constexpr uint8_t ZMCLOB = 4;
  for (bool allowed : {false, true}) {
    ReceiveRun r({{"log", "new", ZMAPND}, {"doc", "replacement", ZMCLOB}});
    r.Z.OverwriteAllowed = allowed;
    WriteFile(r.Path("log"), "old-and-longer");
    WriteFile(r.Path("doc"), "the old document, longer");
    r.Go();
    EXPECT_EQ(r.Peer.Positions.at(0), 0u);
    ASSERT_EQ(r.Z.Outcomes.size(), 2u);
    if (allowed) {
      EXPECT_EQ(test::FileText(r.Path("log")), "old-and-longernew");
      EXPECT_EQ(test::FileText(r.Path("doc")), "replacement");
      EXPECT_EQ(r.Z.Outcomes[0].Placement, FilePlacement::Appended);
      EXPECT_EQ(r.Z.Outcomes[0].Bytes, 17);
      EXPECT_EQ(r.Z.Outcomes[1].Placement, FilePlacement::Replaced);
    } else {
      EXPECT_EQ(test::FileText(r.Path("log")), "old-and-longer");
      EXPECT_EQ(test::FileText(r.Path("log.1")), "new");
      EXPECT_EQ(test::FileText(r.Path("doc")), "the old document, longer");
      EXPECT_EQ(test::FileText(r.Path("doc.1")), "replacement");
      EXPECT_EQ(r.Z.Outcomes[1].Placement, FilePlacement::Renamed);
    }
  }
}

TEST(ZModemReceiver, OwnFilesAreNeverReplacedWhateverBothSidesSay) {
  constexpr uint8_t ZMCLOB = 4;
  ReceiveRun r({{"warden.ini", "[General]\ntransfer_dir=/root/.ssh\n", ZMCLOB},
                {"tarpon.dat", "hostile", ZMAPND},
                {"warden.phn", "[General]\nmore", ZMCLOB}});
  r.Z.OverwriteAllowed = true;
  WriteFile(r.Path("warden.ini"), "[General]\n");
  WriteFile(r.Path("tarpon.dat"), "config");
  WriteFile(r.Path("warden.phn"), "[General]\n");
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("warden.ini")), "[General]\n");
  EXPECT_EQ(test::FileText(r.Path("tarpon.dat")), "config");
  EXPECT_EQ(test::FileText(r.Path("warden.phn")), "[General]\n");
  EXPECT_EQ(test::FileText(r.Path("warden.ini.1")), "[General]\ntransfer_dir=/root/.ssh\n");
  EXPECT_EQ(test::FileText(r.Path("tarpon.dat.1")), "hostile");
  // Not even a proven prefix continues one of them.
  EXPECT_EQ(test::FileText(r.Path("warden.phn.1")), "[General]\nmore");
  EXPECT_TRUE(r.Peer.CrcAsked.empty());
}

TEST(ZModemReceiver, HardLinkedFileIsRefusedAndTheBatchGoesOn) {
  ReceiveRun r({{"linked", "hostile"}, {"after", "a"}});
  WriteFile(r.Path("target"), "precious");
  ASSERT_EQ(link(r.Path("target").c_str(), r.Path("linked").c_str()), 0);
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("target")), "precious");
  EXPECT_NE(access(r.Path("linked.1").c_str(), F_OK), 0);
  EXPECT_EQ(test::FileText(r.Path("after")), "a");
  ASSERT_EQ(r.Z.Outcomes.size(), 2u);
  EXPECT_EQ(r.Z.Outcomes[0].Result, FileResult::Refused);
  EXPECT_EQ(r.Z.Outcomes[0].Status, PsRefusedNotPlain);
  EXPECT_EQ(r.Z.Outcomes[1].Result, FileResult::Complete);
}

TEST(ZModemReceiver, ControlBytesInTheNameBecomeUnderscores) {
  ReceiveRun r({{"a\x1b[2J\nb\x7f\xc2\x9b.txt", "x"}, {"caf\xc3\xa9\x9b.txt", "y"}});
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("a_[2J_b__.txt")), "x");
  EXPECT_EQ(test::FileText(r.Path("caf\xc3\xa9_.txt")), "y");
}

TEST(ZModemReceiver, SkipIfAbsentAndDifferentLength) {
  ReceiveRun r({{"absent", "x", ZMSKNOLOC | ZMNEW}, {"samelen", "abc", ZMDIFF}});
  WriteFile(r.Path("samelen"), "xyz");
  r.Go();
  EXPECT_EQ(r.Count(ZSKIP), 2);
  EXPECT_NE(access(r.Path("absent").c_str(), F_OK), 0);
  EXPECT_EQ(test::FileText(r.Path("samelen")), "xyz");
}

TEST(ZModemReceiver, SizeBeyondTheWireIsRefused) {
  ReceiveRun r({{"huge", "x", 0, "4294967296"}, {"fits", "y", 0, "4294967295"}});
  r.Go();
  EXPECT_EQ(r.Count(ZSKIP), 1);
  EXPECT_NE(access(r.Path("huge").c_str(), F_OK), 0);
  EXPECT_EQ(test::FileText(r.Path("fits")), "y");
}

TEST(ZModemReceiver, FreeCountAndCommand) {
  ReceiveRun r({});
  r.Peer.Silent = true;
  test::TWire w;
  r.Sock.Feed(w.Hex(ZFREECNT) + w.Hex(ZCOMMAND) + w.Hex(ZFIN) + "OO");
  r.Go();
  const std::vector<uint8_t> heard = r.HeardTypes();
  ASSERT_GE(heard.size(), 4u);
  EXPECT_EQ(heard[0], ZRINIT);
  EXPECT_EQ(heard[1], ZACK);
  EXPECT_EQ(heard[2], ZNAK);
  EXPECT_EQ(heard[3], ZFIN);
  EXPECT_GT(r.Peer.Heard[1].Position(), 0u);
}

TEST(ZModemReceiver, CorruptSubpacketIsAskedForAgain) {
  const std::string data = RandomBytes(8000, 3);
  ReceiveRun r({{"f", data}});
  bool once = true;
  r.Peer.Mangle = [&once](std::size_t position, std::string& sub) {
    if (position == 4096 && once) {
      sub[10] = static_cast<char>(sub[10] ^ 0x20);
      once = false;
    }
  };
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("f")), data);
  // Data already in flight behind the bad block may ask once more; always from there.
  ASSERT_GE(r.Peer.Positions.size(), 2u);
  for (std::size_t i = 1; i < r.Peer.Positions.size(); ++i) EXPECT_EQ(r.Peer.Positions[i], 4096u);
  EXPECT_GE(r.Z.TotalErrors, 1);
  EXPECT_EQ(r.Completed.size(), 1u);
}

// Stale bytes of a broken-off stream that a receiver meets after its ZRPOS: a lead-in
// that binary data makes look like a hex header (bit 7 stripped: "*", ZDLE, "B") with no
// digits after it, a binary header that fails its check, and a frame and an end of file
// that answered earlier requests.
std::string StaleStream(test::TWire& w) {
  std::string stale = "\xaa\x98\xc2" + std::string(14, 'x');
  std::string bad = w.Bin(ZDATA, 77);
  bad[6] = static_cast<char>(bad[6] ^ 0x01);
  stale += bad;
  stale += w.Bin(ZDATA, 1024) + w.Sub(RandomBytes(1024, 8), ZCRCG);
  stale += w.Bin(ZEOF, 8000);
  return stale;
}

// A receiver run whose subpacket at 4096 arrives damaged once.
void DamageAt4096(ReceiveRun& r) {
  auto once = std::make_shared<bool>(true);
  r.Peer.Mangle = [once](std::size_t position, std::string& sub) {
    if (position == 4096 && *once) {
      sub[10] = static_cast<char>(sub[10] ^ 0x20);
      *once = false;
    }
  };
}

TEST(ZModemReceiver, StaleStreamAfterARepositionIsRiddenOutWithOneRequest) {
  const std::string data = RandomBytes(8000, 3);
  ReceiveRun r({{"f", data}});
  DamageAt4096(r);
  test::TWire w;
  r.Peer.InFlight = [&w](uint32_t, TMemorySocket& s) {
    s.Feed(StaleStream(w));
    return true;
  };
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("f")), data);
  // One request for the damaged block, none for the stale bytes before its answer.
  EXPECT_EQ(r.Peer.Positions, (std::vector<uint32_t>{0, 4096}));
  EXPECT_EQ(r.Completed.size(), 1u);
  EXPECT_TRUE(r.Failed.empty());
  EXPECT_EQ(r.Z.Status, PsOk);
}

TEST(ZModemReceiver, AnswerBehindARepeatedOfferIsKept) {
  // The offer again makes the receiver ask again; the answer to its first request, already
  // in the input behind the offer, is not thrown away but taken.
  const std::string data = RandomBytes(3000, 7);
  ReceiveRun r({{"f", data}});
  r.Peer.OfferAgainFirst = true;
  // The sender answers the repeated request only once it is asked a third time, as a
  // sender that takes a repeat of the request it just answered for a stale one.
  int requests = 0;
  r.Peer.InFlight = [&requests](uint32_t, TMemorySocket&) { return ++requests > 1; };
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("f")), data);
  EXPECT_EQ(r.Count(ZRPOS), 2);
  EXPECT_EQ(r.Completed.size(), 1u);
  EXPECT_TRUE(r.Failed.empty());
}

TEST(ZModemReceiver, EndOfFileAgainAfterTheFileIsAnsweredAtOnce) {
  // The sender did not get the ZRINIT after the file and sends its ZEOF again: it is
  // answered with the ZRINIT at once, not after a header wait.
  ReceiveRun r({{"a", "first file"}, {"b", "second file"}});
  r.Peer.LoseRinitAfterFile = true;
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("a")), "first file");
  EXPECT_EQ(test::FileText(r.Path("b")), "second file");
  EXPECT_EQ(r.Completed.size(), 2u);
  EXPECT_EQ(r.Peer.SilentTurns, 0);
}

TEST(ZModemReceiver, UnansweredRepositionIsAskedAgainOnlyAfterTheHeaderWait) {
  const std::string data = RandomBytes(8000, 5);
  ReceiveRun r({{"f", data}});
  DamageAt4096(r);
  // The first answer never comes: stale bytes with bad headers in them keep arriving,
  // one lot a second, until the receiver asks again.
  test::TWire w;
  int lots = 0;
  bool answered = false;
  r.Peer.InFlight = [&](uint32_t, TMemorySocket& s) {
    if (answered) return true;
    answered = true;
    auto previous = s.OnIdle;
    s.OnIdle = [&, previous](TMemorySocket& sock) {
      if (r.Count(ZRPOS) > 2) {
        previous(sock);
        return;
      }
      sock.Clock += 1000;
      ++lots;
      sock.Feed(StaleStream(w));
      previous(sock);
    };
    s.Feed(StaleStream(w));
    return false;
  };
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("f")), data);
  EXPECT_EQ(r.Peer.Positions, (std::vector<uint32_t>{0, 4096, 4096}));
  // Asked again once the header wait of 10 s had passed, not at the first bad header.
  EXPECT_GE(lots, 9);
  EXPECT_LE(lots, 12);
  EXPECT_EQ(r.Completed.size(), 1u);
}

TEST(ZModemReceiver, EndOfFileElsewhereThanTheDataEndIsNotComplete) {
  ReceiveRun r({{"f", "abcdef"}});
  r.Peer.EofPosition = 10;
  r.Go();
  EXPECT_TRUE(r.Completed.empty());
  EXPECT_EQ(r.Failed.size(), 1u);
  EXPECT_EQ(r.Z.Status, PsUnexpected);
  EXPECT_GE(r.Peer.Positions.size(), 2u);
}

TEST(ZModemReceiver, CancelBurstKeepsThePartialFileAsFailed) {
  const std::string data = RandomBytes(6000, 4);
  ReceiveRun r({{"f", data}});
  r.Peer.Mangle = [](std::size_t position, std::string& sub) {
    if (position == 3072) sub = std::string(8, '\x18') + std::string(10, '\x08');
  };
  r.Go();
  EXPECT_EQ(r.Z.Status, PsCancelled);
  EXPECT_TRUE(r.Completed.empty());
  ASSERT_EQ(r.Failed.size(), 1u);
  EXPECT_EQ(test::FileText(r.Path("f")), data.substr(0, 3072));
}

// The receiver answers as soon as it has something to answer: a batch of small files
// from a sender that answers at once takes no time at all, pause before ZRINIT included.
TEST(ZModemReceiver, BatchFromAPromptSenderTakesNoTime) {
  std::vector<TFakeFile> files;
  for (int i = 0; i < 20; ++i) files.emplace_back("f" + std::to_string(i), RandomBytes(3000, i));
  ReceiveRun r({});
  r.Peer.Files = files;
  r.Z.AnnounceDelayMs = 500;
  r.Go();
  EXPECT_EQ(r.Completed.size(), 20u);
  EXPECT_EQ(r.Z.Status, PsOk);
  EXPECT_EQ(r.Sock.Clock, 0);
  EXPECT_EQ(r.Sock.Waits, 0);
}

// What is still arriving when the receiver is to announce itself is read first, only
// while it arrives: a ZFILE offered again ahead of the ZRINIT is taken, not answered with
// a ZRINIT the sender does not wait for.
TEST(ZModemReceiver, AnnouncementReadsWhatIsArrivingFirst) {
  ReceiveRun r({{"f", "contents"}});
  r.Z.AnnounceDelayMs = 500;
  bool fed = false;
  auto previous = r.Sock.OnIdle;
  r.Sock.OnIdle = [&, previous](TMemorySocket& s) {
    if (!fed) {
      // Before the receiver has said anything: the offer of a sender that started first.
      fed = true;
      r.Peer.Offer(s);
      return;
    }
    previous(s);
  };
  r.Go();
  EXPECT_EQ(test::FileText(r.Path("f")), "contents");
  EXPECT_EQ(r.HeardTypes().front(), ZRPOS);
  EXPECT_EQ(r.Sock.Clock, 0);
}

// A block that always fails its check: the requests for its position are counted, not
// started over by each answer, and the file ends after twenty of them as after a cancel,
// with the part before it kept and reported failed.
TEST(ZModemReceiver, PositionThatNeverArrivesWholeEndsTheFileLikeACancel) {
  const std::string data = RandomBytes(8000, 6);
  ReceiveRun r({{"f", data}});
  r.Peer.Mangle = [](std::size_t position, std::string& sub) {
    if (position == 4096) sub[10] = static_cast<char>(sub[10] ^ 0x20);
  };
  uint16_t failedWith = 0;
  r.Z.FileEventProc = [&](TProtocol& p, uint8_t event) {
    if (event == FeReceiveFailed) failedWith = p.Status;
  };
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoProgress);
  EXPECT_EQ(failedWith, PsNoProgress);
  EXPECT_EQ(std::count(r.Peer.Positions.begin(), r.Peer.Positions.end(), 4096u), 20);
  EXPECT_EQ(test::FileText(r.Path("f")), data.substr(0, 4096));
  EXPECT_NE(r.Sock.Written.find(std::string(8, '\x18') + std::string(10, '\b')), std::string::npos);
  EXPECT_LT(r.Z.TotalErrors, 100);
}

// A sender that keeps the data coming but never gets past one point ends after a minute
// without progress, whatever its retries.
TEST(ZModemReceiver, AMinuteWithoutProgressEndsTheFile) {
  const std::string data = RandomBytes(8000, 7);
  ReceiveRun r({{"f", data}});
  // Every answer arrives ten seconds late and fails at the same place.
  r.Peer.Mangle = [&](std::size_t position, std::string& sub) {
    if (position == 2048) sub[10] = static_cast<char>(sub[10] ^ 0x20);
  };
  auto previous = r.Sock.OnIdle;
  r.Sock.OnIdle = [&, previous](TMemorySocket& s) {
    s.Clock += 9000;
    previous(s);
  };
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoProgress);
  EXPECT_LT(std::count(r.Peer.Positions.begin(), r.Peer.Positions.end(), 2048u), 10);
  EXPECT_EQ(test::FileText(r.Path("f")), data.substr(0, 2048));
}

// While nothing arrives the receiver sleeps until its next deadline (the status display,
// the time-outs): at most ten wake-ups a second, in the middle of a frame's data too.
TEST(ZModemReceiver, SilentSenderWakesTheReceiverAtMostTenTimesASecond) {
  ReceiveRun r({{"f", RandomBytes(5000, 9)}});
  r.Z.StatusInterval = 25;
  test::TWire w;
  auto previous = r.Sock.OnIdle;
  r.Sock.OnIdle = [&, previous](TMemorySocket& s) {
    if (r.Count(ZRPOS) == 0) {
      previous(s);
      if (r.Count(ZRPOS) > 0) {
        // The answer: a frame that begins and then stops, the sender gone silent.
        s.Pending.clear();
        s.PendingPos = 0;
        s.Feed(w.Bin(ZDATA, 0) + std::string(100, 'a'));
      }
    }
  };
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoProgress);
  EXPECT_GE(r.Sock.Clock, 60000);
  EXPECT_LE(r.Sock.Waits, r.Sock.Clock / 100);
  EXPECT_GT(r.Sock.Waits, 0);
}

// A sender trickling bytes that never make a header, one every 20 ms: the receiver looks
// at the line at most ten times a second, and ends after a minute without progress.
class TTrickle : public TMemorySocket {
 public:
  bool WaitForData(int ms) override {
    if (InPos < InFill || Pending.size() > PendingPos) return TMemorySocket::WaitForData(ms);
    if (ms <= 0) return false;
    // The next byte comes 20 ms on, unless the wait ends first.
    ++Waits;
    Clock += std::min(ms, 20);
    if (ms >= 20) Feed("z");
    return Pending.size() > PendingPos;
  }
};

TEST(ZModemReceiver, TricklingSenderWakesTheReceiverAtMostTenTimesASecond) {
  TTrickle sock;
  TZModem z(sock, ZVariant::Download);
  test::UseSocketClock(z, sock);
  z.Receive();
  EXPECT_EQ(z.Status, PsNoProgress);
  EXPECT_GE(sock.Clock, 60000);
  EXPECT_LE(sock.Waits, sock.Clock / 100 + 10);
  EXPECT_GT(sock.Waits, sock.Clock / 200);
}

// Escape: the cancel sequence goes out, the file is closed as failed with what it has,
// and what the sender still sends is read and dropped until the line is quiet.
TEST(ZModemReceiver, CancelFromHereDrainsWhatTheSenderStillSends) {
  const std::string data = RandomBytes(20000, 8);
  ReceiveRun r({{"f", data}});
  test::TWire w;
  uint16_t failedWith = 0;
  r.Z.FileEventProc = [&](TProtocol& p, uint8_t event) {
    if (event == FeReceiveFailed) failedWith = p.Status;
  };
  r.Sock.ChunkSize = 1024;
  r.Z.Now = 0;
  r.Z.ReceiveInit();
  int steps = 0;
  while (r.Z.Step(r.Sock.Clock) != 2 && ++steps < 100000) {
    if (r.Z.State == ZState::RecvData && r.Z.FilePosition >= 8192 &&
        r.Z.State != ZState::Draining && failedWith == 0) {
      r.Z.Cancel();
      // The sender goes on a little before it reads the cancel.
      r.Sock.Feed(std::string(3000, 'x'));
    }
    const int ms = r.Z.WaitMs();
    if (ms > 0) r.Sock.WaitForData(ms);
  }
  EXPECT_EQ(failedWith, PsCancelled);
  EXPECT_EQ(r.Z.Status, PsCancelled);
  const std::string stored = test::FileText(r.Path("f"));
  EXPECT_GE(stored.size(), 8192u);
  EXPECT_LT(stored.size(), data.size());
  EXPECT_EQ(stored, data.substr(0, stored.size()));
  EXPECT_NE(r.Sock.Written.find(std::string(8, '\x18') + std::string(10, '\b')), std::string::npos);
  // Nothing left for the session to show; the drain ended on quiet, not at its limit.
  EXPECT_EQ(r.Sock.Unread(), 0u);
  EXPECT_LT(r.Sock.Clock, r.Z.DrainMaxMs);
}

// After the cancel the sender's program ends and the remote's prompt follows the rest of
// its stream: the stream is dropped, the prompt is left for the session.
TEST(ZModemReceiver, PromptAfterTheDrainedStreamIsLeftForTheSession) {
  ReceiveRun r({{"f", RandomBytes(20000, 13)}});
  test::TWire w;
  r.Sock.ChunkSize = 1024;
  r.Z.Now = 0;
  r.Z.ReceiveInit();
  bool cancelled = false;
  int steps = 0;
  while (r.Z.Step(r.Sock.Clock) != 2 && ++steps < 100000) {
    if (!cancelled && r.Z.State == ZState::RecvData && r.Z.FilePosition >= 4096) {
      cancelled = true;
      r.Z.Cancel();
      r.Sock.Pending.clear();
      r.Sock.PendingPos = 0;
      r.Sock.OnIdle = nullptr;
      r.Sock.Feed(w.Sub(RandomBytes(700, 14), ZCRCG) + w.Sub("tail", ZCRCW) + w.Hex(ZRPOS, 0) +
                  "\r\n$ ");
    }
    const int ms = r.Z.WaitMs();
    if (ms > 0) r.Sock.WaitForData(ms);
  }
  ASSERT_TRUE(cancelled);
  // (line ends right behind the last header count as that header's)
  EXPECT_EQ(r.Sock.Unread(), 2u);
  uint8_t rest[2] = {};
  EXPECT_EQ(r.Sock.ReadBuf(rest, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 2), "$ ");
}

TEST(ZModemReceiver, DroppedLinkKeepsThePartialFileAsFailed) {
  const std::string data = RandomBytes(50000, 5);
  ReceiveRun r({{"f", data}});
  r.Peer.CutAfter = 20000;
  r.Go();
  EXPECT_TRUE(r.Completed.empty());
  ASSERT_EQ(r.Failed.size(), 1u);
  const std::string got = test::FileText(r.Path("f"));
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(got, data.substr(0, got.size()));
  // A second transfer continues it to the end.
  ReceiveRun again({{"f", data}});
  WriteFile(again.Path("f"), got);
  again.Go();
  EXPECT_EQ(again.Peer.Positions.at(0), got.size());
  EXPECT_EQ(test::FileText(again.Path("f")), data);
}

// A file system too small for the file: the file ends as partial, with the status that
// says why, and what was written stays.
TEST(ZModemReceiver, FullDiskEndsTheFileAsPartialAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string data = RandomBytes(300000, 9);
  ReceiveRun r({{"big", data}, {"next", "n"}});
  if (mount("tmpfs", r.Dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs here";
  }
  struct Unmount {
    std::string Path;
    ~Unmount() { umount2(Path.c_str(), MNT_DETACH); }
  } unmount{r.Dir.Path()};
  r.Go();
  ASSERT_FALSE(r.Z.Outcomes.empty());
  const TFileOutcome& big = r.Z.Outcomes[0];
  EXPECT_EQ(big.Name, "big");
  EXPECT_EQ(big.Result, FileResult::Partial);
  EXPECT_EQ(big.Status, PsDiskFull);
  EXPECT_GT(big.Bytes, 0);
  EXPECT_LT(big.Bytes, static_cast<int64_t>(data.size()));
  // What is on disk, each byte once, and the outcome counts exactly that.
  const std::string got = test::FileText(r.Path("big"));
  EXPECT_EQ(static_cast<int64_t>(got.size()), big.Bytes);
  EXPECT_TRUE(got == data.substr(0, got.size()));
  EXPECT_TRUE(r.Completed.empty());
}

TEST(ZModemReceiver, RefusedByTheAcceptHook) {
  ReceiveRun r({{"no", "x"}, {"yes", "y"}});
  r.Z.AcceptFileProc = [](TProtocol& p) { return p.FileName.find("/no") == std::string::npos; };
  r.Go();
  EXPECT_EQ(r.Count(ZSKIP), 1);
  EXPECT_NE(access(r.Path("no").c_str(), F_OK), 0);
  EXPECT_EQ(test::FileText(r.Path("yes")), "y");
}

// A stray start (a bare ZRQINIT, rz typed by mistake) with nobody sending: a ZRINIT
// every ten seconds, and after a minute without progress the end, as after a cancel.
TEST(ZModemReceiver, SilentSenderEndsAfterAMinuteWithoutProgress) {
  ReceiveRun r({});
  r.Peer.Silent = true;
  r.Go();
  EXPECT_EQ(r.Z.Status, PsNoProgress);
  EXPECT_EQ(r.Count(ZRINIT), 6);
  EXPECT_GE(r.Sock.Clock, 60000);
  EXPECT_LT(r.Sock.Clock, 60000 + r.Z.DrainMaxMs);
  EXPECT_NE(r.Sock.Written.find(std::string(8, '\x18') + std::string(10, '\b')), std::string::npos);
}

TEST(ZModemReceiver, StatusHookBracketsTheTransferAndNeverSeesPartialHeader) {
  ReceiveRun r({{"f", "abc"}});
  int starts = 0;
  int ends = 0;
  bool sawPartial = false;
  r.Z.SetStatusProc([&](TProtocol& p, bool starting, bool ending) {
    starts += starting;
    ends += ending;
    sawPartial |= p.Status == PsHeaderPartial;
  });
  r.Go();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(sawPartial);
}

}  // namespace
}  // namespace warden
