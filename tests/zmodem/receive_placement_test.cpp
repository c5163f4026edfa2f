/*
 * Covers the steps that decide where a received file ends up: cleaning and shortening the offered
 * name, recognising the program's own files, probing what already has that name, choosing an
 * action and opening the target. DecidePlacement is tested on plain values, probing and opening on
 * real files in a temporary directory. The disk can change between decision and open, so
 * OpenPlaced is given the length the decision was based on and has to look at the file again.
 */
#include "zmodem/receive_placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "file_text.h"
#include "temp_dir.h"
#include "zmodem/protocol.h"
#include "zmodem/zmodem.h"

namespace warden {
namespace {

using A = PlacementAction;
using P = PrefixProof;
// Defined here, while the other management options come from the included headers. It is only a
// wish of the sender: the table replaces a file only if Overwrite is set as well.
constexpr uint8_t ZMCLOB = 4;
constexpr ExistingKind Absent = ExistingKind::Absent;
constexpr ExistingKind Plain = ExistingKind::PlainFile;
constexpr ExistingKind Other = ExistingKind::Other;

// Every way an offer can meet what is already there, and what becomes of it.
TEST(ReceivePlacement, DecisionTable) {
  // One situation and its expected outcome. Status carries a reason only for Skip and Refuse; for
  // all other actions it is 0.
  struct Row {
    const char* Name;
    ExistingKind Existing;
    int64_t Length;
    int64_t Size;
    uint8_t Management;
    bool Overwrite;
    bool Own;
    P Proof;
    A Action;
    uint16_t Status;
  };
  // Shorter and equal files are decided in two rounds. With 40 of 100 bytes present and no proof
  // the answer is AskProof; the same case with Matches gives Continue, with Differs NewName. A
  // file of 150 bytes cannot be the start of 100, so no proof is asked, and an empty one needs
  // none. Some rules come before the length: a link or device is refused whatever is allowed, an
  // own file is never continued, even when proven, and a permitted append wins over a possible
  // resume.
  const Row rows[] = {
      {"nothing there", Absent, 0, 100, 0, false, false, P::NotAsked, A::Create, 0},
      {"nothing there, new", Absent, 0, 100, ZMNEW, false, false, P::NotAsked, A::Create, 0},
      {"skip if absent", Absent, 0, 100, ZMSKNOLOC | ZMCLOB, true, false, P::NotAsked, A::Skip,
       PsSkipAbsent},
      {"link or device", Other, 10, 100, 0, false, false, P::NotAsked, A::Refuse,
       PsRefusedNotPlain},
      {"link, even with overwrite", Other, 10, 100, ZMCLOB, true, false, P::NotAsked, A::Refuse,
       PsRefusedNotPlain},
      {"shorter: ask first", Plain, 40, 100, 0, false, false, P::NotAsked, A::AskProof, 0},
      {"shorter, proven", Plain, 40, 100, 0, false, false, P::Matches, A::Continue, 0},
      {"shorter, unrelated", Plain, 40, 100, 0, false, false, P::Differs, A::NewName, 0},
      {"shorter, resume asked by sender, unrelated", Plain, 40, 100, ZMNEW, false, false,
       P::Differs, A::NewName, 0},
      {"empty file is the start of anything", Plain, 0, 100, 0, false, false, P::NotAsked,
       A::Continue, 0},
      {"equal: ask first", Plain, 100, 100, 0, false, false, P::NotAsked, A::AskProof, 0},
      {"equal, proven", Plain, 100, 100, 0, false, false, P::Matches, A::Skip, PsSkipIdentical},
      {"equal, unrelated", Plain, 100, 100, 0, false, false, P::Differs, A::NewName, 0},
      {"both empty", Plain, 0, 0, 0, false, false, P::NotAsked, A::Skip, PsSkipIdentical},
      {"longer: never asked", Plain, 150, 100, 0, false, false, P::NotAsked, A::NewName, 0},
      {"replace asked, not allowed", Plain, 150, 100, ZMCLOB, false, false, P::NotAsked, A::NewName,
       0},
      {"replace asked and allowed", Plain, 150, 100, ZMCLOB, true, false, P::NotAsked, A::Replace,
       0},
      {"replace allowed but not asked", Plain, 150, 100, ZMNEW, true, false, P::NotAsked,
       A::NewName, 0},
      {"replace of a proven shorter part continues it", Plain, 40, 100, ZMCLOB, true, false,
       P::Matches, A::Continue, 0},
      {"append asked, not allowed", Plain, 150, 100, ZMAPND, false, false, P::NotAsked, A::NewName,
       0},
      {"append asked and allowed", Plain, 150, 100, ZMAPND, true, false, P::NotAsked, A::Append, 0},
      {"append allowed wins over a prefix", Plain, 40, 100, ZMAPND, true, false, P::NotAsked,
       A::Append, 0},
      {"protect", Plain, 150, 100, ZMPROT, true, false, P::NotAsked, A::Skip, PsSkipProtected},
      {"protect still continues a proven part", Plain, 40, 100, ZMPROT, false, false, P::Matches,
       A::Continue, 0},
      {"protect, unrelated part", Plain, 40, 100, ZMPROT, false, false, P::Differs, A::Skip,
       PsSkipProtected},
      {"different length, equal", Plain, 100, 100, ZMDIFF, false, false, P::NotAsked, A::Skip,
       PsSkipProtected},
      {"different length, differs", Plain, 150, 100, ZMDIFF, false, false, P::NotAsked, A::NewName,
       0},
      {"own file, replace asked and allowed", Plain, 150, 100, ZMCLOB, true, true, P::NotAsked,
       A::NewName, 0},
      {"own file, append asked and allowed", Plain, 150, 100, ZMAPND, true, true, P::NotAsked,
       A::NewName, 0},
      {"own file, shorter: not even asked", Plain, 40, 100, 0, true, true, P::NotAsked, A::NewName,
       0},
      {"own file, proven part", Plain, 40, 100, 0, false, true, P::Matches, A::NewName, 0},
      {"own file absent is created", Absent, 0, 100, 0, false, true, P::NotAsked, A::Create, 0},
  };
  for (const Row& r : rows) {
    // A new case for each row, so nothing carries over. ResumeAllowed keeps its default, which
    // permits resuming; the rows that ask for proof or continue depend on that.
    TPlacementCase c;
    c.Existing = r.Existing;
    c.Length = r.Length;
    c.IncomingSize = r.Size;
    c.Management = r.Management;
    c.OverwriteAllowed = r.Overwrite;
    c.OwnFile = r.Own;
    c.Proof = r.Proof;
    const TPlacementDecision d = DecidePlacement(c);
    EXPECT_EQ(static_cast<int>(d.Action), static_cast<int>(r.Action)) << r.Name;
    // The row's name is printed on failure, since the loop gives every row the same source line.
    EXPECT_EQ(d.Status, r.Status) << r.Name;
  }
  // The receiver's own refusal to resume keeps every existing file.
  TPlacementCase c;
  c.Existing = Plain;
  c.Length = 40;
  c.IncomingSize = 100;
  c.ResumeAllowed = false;
  // The same 40 of 100 bytes give AskProof in the table. Without resuming a proof would serve no
  // purpose, so the file gets a new name at once.
  EXPECT_EQ(DecidePlacement(c).Action, A::NewName);
}

// Directories are cut off at both kinds of slash, and each control character becomes one
// underscore, even U+009B with its two bytes. Text has to be decoded before it is judged: the euro
// sign contains the byte 0x82, which alone would count as a control character. Bytes that are not
// UTF-8 but lie above 0x9F, such as 0xA0, stay. ".." and the empty name come back unchanged, as
// only characters are replaced here.
TEST(ReceivePlacement, NamesAreMadeSafe) {
  const struct {
    const char* Offered;
    const char* Safe;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"dir/sub/name.zip", "name.zip"},
      {"c:\\dos\\file.arj", "file.arj"},
      {"bell\x07tab\tnl\ncr\r.txt", "bell_tab_nl_cr_.txt"},
      {"esc\x1b[31mred", "esc_[31mred"},
      {"del\x7f", "del_"},
      // C1 as UTF-8 (U+009B) and as a raw byte; characters kept.
      {"c1\xc2\x9b"
       "x",
       "c1_x"},
      {"raw\x9b"
       "x\x85",
       "raw_x_"},
      {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
      {"cp437 \xa0\xe1", "cp437 \xa0\xe1"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeReceivedName(c.Offered), c.Safe) << c.Offered;
}

TEST(ReceivePlacement, NameCutToFitKeepsItsExtension) {
  const std::string dir = "/srv/files/";
  EXPECT_EQ(FitReceivedName(dir, "short.txt", "", 255), "short.txt");
  // The suffix goes behind the extension and counts towards the limit.
  EXPECT_EQ(FitReceivedName(dir, "short.txt", ".1", 255), "short.txt.1");
  const std::string longName = std::string(300, 'a') + ".tar.gz";
  const std::string fitted = FitReceivedName(dir, longName, "", 255);
  // The limit covers directory and name together: the directory takes 11 bytes, which leaves 244
  // of the 307 in the long name. The cut is made in the run of letters, so the last extension
  // survives.
  EXPECT_EQ(fitted.size(), 255u - dir.size());
  EXPECT_EQ(fitted.substr(fitted.size() - 3), ".gz");
  const std::string renamed = FitReceivedName(dir, longName, ".12", 255);
  EXPECT_EQ(dir.size() + renamed.size(), 255u);
  // With ".12" to fit in as well, the stem loses three more bytes and the total stays at 255.
  EXPECT_EQ(renamed.substr(renamed.size() - 6), ".gz.12");
  // Never 255 bytes of name, whatever room the path has.
  EXPECT_EQ(FitReceivedName("/", std::string(400, 'b') + ".txt", "", 4096).size(), 255u);
  // A cut never splits a character.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
  const std::string cut = FitReceivedName(dir, euros + ".txt", "", 255);
  // A euro sign takes three bytes, so what precedes the four bytes of ".txt" must divide by three.
  EXPECT_EQ((cut.size() - 4) % 3, 0u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
  // No room left at all.
  EXPECT_EQ(FitReceivedName(std::string(255, 'd'), "x", "", 255), "");
}

TEST(ReceivePlacement, OwnFilesWhereverTheyLie) {
  // These names count in any directory, and only as a whole name.
  for (const char* name :
       {"warden.ini", "warden.phn", "warden.hosts", "tarpon.dat", "warden", "warden.log"}) {
    EXPECT_TRUE(IsOwnFileName("/any/where/", name)) << name;
  }
  EXPECT_TRUE(IsOwnFileName("/bbs/libs/", "libcl.so"));
  // Under libs the directory decides, whatever the file is called and with or without the closing
  // slash. The same libcl.so under downloads is an ordinary file.
  EXPECT_TRUE(IsOwnFileName("/bbs/libs", "anything"));
  EXPECT_FALSE(IsOwnFileName("/bbs/downloads/", "libcl.so"));
  // An own file sends an offer to a new name, and warden.ini.1 is such a name. If it counted as
  // own too, the renamed copy would be treated like the original.
  EXPECT_FALSE(IsOwnFileName("/bbs/downloads/", "warden.ini.1"));
  EXPECT_FALSE(IsOwnFileName("/bbs/downloads/", "WARDEN.INI.txt"));
}

TEST(ReceivePlacement, ExistingFilesAreLookedAtWithoutFollowingLinks) {
  test::TTempDir dir;
  std::ofstream(dir / "plain") << "12345";
  std::ofstream(dir / "target") << "x";
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "sym").c_str()), 0);
  // A hard link is a regular file by type; only its link count shows that writing to it would
  // change the file under another name too.
  ASSERT_EQ(link((dir / "target").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  // Opening a fifo for reading normally waits for a writer, so a probe that simply opened the name
  // could hang here.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(ProbeExisting(dir / "plain").Kind, Plain);
  EXPECT_EQ(ProbeExisting(dir / "plain").Length, 5);
  EXPECT_EQ(ProbeExisting(dir / "absent").Kind, Absent);
  for (const char* n : {"sym", "hard", "sub", "fifo"}) {
    EXPECT_EQ(ProbeExisting(dir / n).Kind, Other) << n;
  }
  uint32_t crc = 0;
  ASSERT_TRUE(PrefixCrc32(dir / "plain", 4, crc));
  // This is the finished sum, with the final inversion, the same form in which TFakeSender answers
  // a ZCRC, so the two can be compared directly.
  EXPECT_EQ(crc, 0x9BE3E0A3u);  // the CRC-32 of "1234"
  // The file has five bytes. A prefix of six must fail instead of giving the sum of what is there.
  EXPECT_FALSE(PrefixCrc32(dir / "plain", 6, crc));
  EXPECT_FALSE(PrefixCrc32(dir / "sym", 1, crc));
  EXPECT_FALSE(PrefixCrc32(dir / "hard", 1, crc));
}

TEST(ReceivePlacement, OpenPlacedCarriesOutEachDecision) {
  test::TTempDir dir;
  const std::string d = dir.Slash();
  std::string stored;
  // These four are filled by OpenPlaced and shared by all the calls below. The -1 is no valid
  // start, so a value that was never set would be noticed.
  int64_t start = -1;
  FilePlacement placed{};
  uint16_t status = 0;
  auto put = [&](const std::string& name, const std::string& data) {
    // The temporary stream closes at the end of the statement, so the data is in the file before
    // the next step looks at it.
    std::ofstream(dir / name, std::ios::binary) << data;
  };
  auto write = [](const TUniqueFd& fd, const std::string& data) {
    // Writes wherever the descriptor stands, without seeking. That "def" lands behind "abc" below
    // therefore shows that OpenPlaced has put it at the end.
    return ::write(fd.Get(), data.data(), data.size()) == static_cast<ssize_t>(data.size());
  };

  {
    TUniqueFd fd = OpenPlaced(A::Create, d, "new", 0, 255, stored, start, placed, status);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_EQ(stored, d + "new");
    EXPECT_EQ(placed, FilePlacement::New);
    EXPECT_TRUE(write(fd, "n"));
  }
  EXPECT_EQ(test::FileText(dir / "new"), "n");
  put("part", "abc");
  {
    // The 3 is the length seen when the decision was made, and it must still be true at the open.
    TUniqueFd fd = OpenPlaced(A::Continue, d, "part", 3, 255, stored, start, placed, status);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_EQ(start, 3);
    EXPECT_EQ(placed, FilePlacement::Continued);
    EXPECT_TRUE(write(fd, "def"));
  }
  EXPECT_EQ(test::FileText(dir / "part"), "abcdef");
  {
    TUniqueFd fd = OpenPlaced(A::Append, d, "part", 6, 255, stored, start, placed, status);
    ASSERT_TRUE(fd.IsOpen());
    // start is a position in the incoming file, not in the one on disk. Append adds the whole
    // incoming file behind the six bytes already there, so it begins at 0, while Continue began at
    // 3.
    EXPECT_EQ(start, 0);
    EXPECT_TRUE(write(fd, "+"));
  }
  EXPECT_EQ(test::FileText(dir / "part"), "abcdef+");
  {
    TUniqueFd fd = OpenPlaced(A::Replace, d, "part", 7, 255, stored, start, placed, status);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_EQ(placed, FilePlacement::Replaced);
    EXPECT_TRUE(write(fd, "r"));
  }
  // The seven old bytes must be gone, not just the first one overwritten.
  EXPECT_EQ(test::FileText(dir / "part"), "r");
  put("taken", "t");
  put("taken.1", "t1");
  {
    TUniqueFd fd = OpenPlaced(A::NewName, d, "taken", 1, 255, stored, start, placed, status);
    ASSERT_TRUE(fd.IsOpen());
    // taken and taken.1 exist, so the first free number is 2. The file created here stays, which
    // is why the next block arrives at 3.
    EXPECT_EQ(stored, d + "taken.2");
    EXPECT_EQ(placed, FilePlacement::Renamed);
  }
  EXPECT_EQ(test::FileText(dir / "taken"), "t");
  EXPECT_EQ(test::FileText(dir / "taken.1"), "t1");
  // A name taken between the look and the create is kept, not opened.
  {
    TUniqueFd fd = OpenPlaced(A::Create, d, "taken", 0, 255, stored, start, placed, status);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_EQ(stored, d + "taken.3");
  }
  // A file that became a link, or changed its length, since the decision is not touched.
  put("target", "precious");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "swapped").c_str()), 0);
  for (A action : {A::Continue, A::Append, A::Replace}) {
    // The link's target has exactly the 8 bytes passed here, so the length gives no hint of the
    // swap; the link itself has to be noticed.
    TUniqueFd fd = OpenPlaced(action, d, "swapped", 8, 255, stored, start, placed, status);
    EXPECT_FALSE(fd.IsOpen());
    EXPECT_EQ(status, PsRefusedNotPlain);
  }
  put("grown", "0123456789");
  // Ten bytes where the decision saw five: continuing at 5 would overwrite data that was never
  // compared.
  EXPECT_FALSE(OpenPlaced(A::Continue, d, "grown", 5, 255, stored, start, placed, status).IsOpen());
  // Replace was among the refused actions, so this also shows that nothing is emptied before the
  // checks have passed.
  EXPECT_EQ(test::FileText(dir / "target"), "precious");
  EXPECT_EQ(test::FileText(dir / "grown"), "0123456789");
}

}  // namespace
}  // namespace warden
