/*
 * Checks the file side of the ZModem engine with no peer on the link: the list of names to send,
 * block reads, a write with no file open, the status hook and the file information of an offer.
 * Each test sets public fields of the engine, calls its methods, and reads the result from Status,
 * the arguments or DataBuf. A send file has to be opened before it is read or described.
 */
#include "zmodem/protocol.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "memory_socket.h"
#include "temp_dir.h"
#include "zmodem/zmodem.h"

namespace warden {
namespace {

using test::TMemorySocket;
using test::TTempDir;

// Sock stands before Z because members are built in the order of their declaration and Z's
// constructor takes the socket.
struct Proto {
  Proto() : Z(Sock, ZVariant::Upload) {}
  TMemorySocket Sock;
  TZModem Z;
};

TEST(ProtocolFileList, AddFileUntilTheTerminatorWouldNotFit) {
  Proto p;
  std::vector<uint8_t> list;
  p.Z.AllocFileList(list, 8192);
  const std::string name(99, 'n');
  int added = 0;
  for (;;) {
    // Which call will be refused is not known beforehand, so the list is copied before each one. A
    // refused name must leave no partial entry behind.
    const std::vector<uint8_t> before = list;
    p.Z.AddFile(list, name);
    if (p.Z.Status != PsOk) {
      EXPECT_EQ(p.Z.Status, PsListFull);
      EXPECT_EQ(list, before);
      break;
    }
    ++added;
  }
  // 99 bytes and a separator each; the last needs its terminating zero below 8192.
  EXPECT_EQ(added, 8191 / 100);
  EXPECT_EQ(list[8191], 0);
}

TEST(ProtocolFileList, NamesComeBackInOrder) {
  Proto p;
  std::vector<uint8_t> list;
  p.Z.AllocFileList(list, 100);
  p.Z.AddFile(list, "a");
  p.Z.AddFile(list, "b");
  EXPECT_EQ(std::string(list.begin(), list.begin() + 4), std::string("a;b\0", 4));
  p.Z.SetFileList(&list);
  std::string name;
  ASSERT_TRUE(p.Z.NextFromFileList(name));
  EXPECT_EQ(name, "a");
  ASSERT_TRUE(p.Z.NextFromFileList(name));
  EXPECT_EQ(name, "b");
  // The end of the list also clears the argument, which still held "b" from the call before.
  EXPECT_FALSE(p.Z.NextFromFileList(name));
  EXPECT_TRUE(name.empty());
}

TEST(ProtocolFileList, UnterminatedList) {
  Proto p;
  // No zero anywhere: the search has to stop at the vector's end. False alone would look like the
  // normal end of a list, so Status tells the two apart.
  std::vector<uint8_t> list(300, 'x');
  p.Z.SetFileList(&list);
  std::string name;
  EXPECT_FALSE(p.Z.NextFromFileList(name));
  EXPECT_EQ(p.Z.Status, PsListUnterminated);
}

struct ReadCase {
  std::size_t FileSize;
  std::vector<std::pair<bool, int32_t>> Blocks;  // (last, length) of 1024-byte reads
};

TEST(ProtocolReadBlock, LastBlockFlags) {
  const std::vector<ReadCase> cases = {
      {2048, {{false, 1024}, {true, 1024}}},
      {0, {{true, 0}}},
      {1500, {{false, 1024}, {true, 476}}},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    std::ofstream(dir / "f", std::ios::binary) << std::string(c.FileSize, 'r');
    Proto p;
    p.Z.FileName = dir / "f";
    p.Z.OpenSendFile();
    ASSERT_EQ(p.Z.Status, PsOk);
    EXPECT_EQ(p.Z.Size, static_cast<int64_t>(c.FileSize));
    uint8_t buf[1024];
    for (const auto& [last, length] : c.Blocks) {
      // Goes in as the room in buf and comes back as the bytes read, so it is set anew for every
      // call.
      int32_t n = 1024;
      EXPECT_EQ(p.Z.ReadBlock(buf, n), last) << c.FileSize;
      EXPECT_EQ(n, length) << c.FileSize;
      // ReadBlock leaves FilePosition alone; the caller moves it on. For 1500 bytes the reads
      // start at 0 and 1024, and the second gets 476.
      p.Z.FilePosition += n;
    }
  }
}

TEST(ProtocolReadBlock, ExactBufferSizedFileAndStepsBack) {
  TTempDir dir;
  std::string data(32768 + 5000, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i / 256 makes byte 256 a 1 where byte 0 is a
  // 0, so data from the wrong offset shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
  std::ofstream(dir / "f", std::ios::binary) << data.substr(0, 32768);
  std::ofstream(dir / "g", std::ios::binary) << data;
  {
    Proto p;
    p.Z.FileName = dir / "f";
    p.Z.OpenSendFile();
    uint8_t buf[1024];
    for (int i = 0; i < 32; ++i) {
      int32_t n = 1024;
      EXPECT_FALSE(p.Z.ReadBlock(buf, n)) << i;
      p.Z.FilePosition += n;
    }
    int32_t n = 1024;
    // Unlike the 2048-byte file above, a file of exactly 32768 bytes is not flagged with its last
    // data. The 33rd read reports the end with no bytes, so a caller must cope with an empty last
    // block.
    EXPECT_TRUE(p.Z.ReadBlock(buf, n));
    EXPECT_EQ(n, 0);
  }
  Proto p;
  p.Z.FileName = dir / "g";
  p.Z.OpenSendFile();
  uint8_t buf[1024];
  // Jumps ahead and back across the 32768 boundary, as repeat requests from a receiver can demand;
  // buffered data must never be served for another position.
  for (int64_t pos : {0ll, 30000ll, 2000ll, 36000ll, 100ll}) {
    p.Z.FilePosition = pos;
    int32_t n = 1024;
    (void)p.Z.ReadBlock(buf, n);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)),
              data.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)))
        << pos;
  }
}

TEST(ProtocolWriteBlock, AfterCloseFailsAsNotOpen) {
  Proto p;
  uint8_t b = 1;
  // Nothing has been opened on this engine. True is the failure answer here and comes with the
  // reason in Status.
  EXPECT_TRUE(p.Z.WriteBlock(&b, 1));
  EXPECT_EQ(p.Z.Status, PsNotOpen);
}

TEST(ProtocolStatus, HookSeesZeroForPartialHeader) {
  Proto p;
  // Starts at 1 so that a hook that is never called fails the test too.
  uint16_t seen = 1;
  p.Z.SetStatusProc([&seen](TProtocol& z, bool, bool) { seen = z.Status; });
  p.Z.Status = PsHeaderPartial;
  p.Z.ShowStatus(false, false);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(p.Z.Status, PsHeaderPartial);
}

}  // namespace
}  // namespace warden

namespace warden {
namespace {

// The offer carries the modification time as seconds since 1970 UTC, in octal, to the
// second, whatever the local time zone: a file sent from a machine five hours behind UTC
// arrives with its own time, not five hours early.
TEST(ProtocolFileInfo, ModificationTimeIsSentAsUtcSeconds) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the string getenv returned; afterwards saved is only
  // compared with null.
  const std::string keep = saved != nullptr ? saved : "";
  // In these strings the number is what is added to local time to reach UTC: EST5EDT lies behind
  // UTC, JST-9 nine hours ahead.
  for (const char* zone : {"UTC0", "EST5EDT", "JST-9"}) {
    setenv("TZ", zone, 1);
    tzset();
    TTempDir dir;
    const std::string path = dir / "dated.txt";
    std::ofstream(path) << "contents";
    const timeval times[2] = {{1700000001, 0}, {1700000001, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    Proto p;
    p.Z.FileName = path;
    p.Z.OpenSendFile();
    ASSERT_EQ(p.Z.Status, PsOk);
    p.Z.BuildFileInfo();
    const std::string info(reinterpret_cast<const char*>(p.Z.DataBuf.get()),
                           static_cast<std::size_t>(p.Z.BlockLength));
    // The length is given because the text holds zeros: 10 bytes for the name without its
    // directory and its zero, then 14 for size, time and the closing zero.
    EXPECT_EQ(info, std::string("dated.txt\0"
                                "8 14524770401\0",
                                24))
        << zone;
    EXPECT_EQ(std::stoll("14524770401", nullptr, 8), 1700000001);
    p.Z.CloseSendFile();
  }
  // An empty TZ means UTC and an unset one the system's zone, so the two are restored differently.
  if (saved != nullptr) {
    setenv("TZ", keep.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace warden
