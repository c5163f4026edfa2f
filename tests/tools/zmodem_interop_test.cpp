// Warden's ZModem engine (through zmodem_tool) against lrzsz's sz and rz and against
// itself, over loopback TCP, with and without a proxy that damages the stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "temp_dir.h"
#include "zmodem_peers.h"

namespace warden {
namespace {

using test::TTempDir;

// Under the sanitizers the tools are unoptimised and several times slower: the 3 GiB
// transfers are left to the optimised build, the other files are smaller.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
constexpr std::size_t BigFile = Sanitized ? (8u << 20) : (64u << 20);
using zmtest::Digest;
using zmtest::Peer;
using zmtest::TDirection;
using zmtest::TTransfer;

void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string RandomBytes(std::size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (std::size_t i = n & ~std::size_t{7}; i < n; ++i) s[i] = static_cast<char>(rng());
  return s;
}

std::string AllByteValues(int repeats) {
  std::string s;
  for (int r = 0; r < repeats; ++r) {
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  }
  return s;
}

std::string TextLike(std::size_t n) {
  std::string s;
  std::mt19937 rng(9);
  while (s.size() < n) {
    s += "Line " + std::to_string(rng() % 100000) + ": the quick brown fox @\r\n";
  }
  s.resize(n);
  return s;
}

const TDirection Directions[] = {{"driver->rz", Peer::Driver, Peer::Lrzsz},
                                 {"sz->driver", Peer::Lrzsz, Peer::Driver},
                                 {"driver->driver", Peer::Driver, Peer::Driver}};

// A scratch area: the sender's files, the receiving directory and the reports.
struct Scene {
  Scene() {
    mkdir((Root / "out").c_str(), 0755);
    mkdir((Root / "in").c_str(), 0755);
    mkdir((Root / "work").c_str(), 0755);
  }
  std::string Out(const std::string& name) const { return Root / ("out/" + name); }
  std::string In(const std::string& name) const { return Root / ("in/" + name); }
  TTransfer Transfer(const TDirection& d, const std::vector<std::string>& names) const {
    TTransfer t;
    t.From = d.From;
    t.To = d.To;
    for (const auto& n : names) t.Files.push_back(Out(n));
    t.Dir = Root / "in";
    t.Scratch = Root / "work";
    if (d.To == Peer::Lrzsz) t.ReceiverArgs = {"-y"};
    return t;
  }
  TTempDir Root;
};

void ExpectSame(const Scene& s, const std::vector<std::string>& names, const char* how) {
  for (const auto& n : names) {
    const std::string want = Digest(s.Out(n));
    ASSERT_FALSE(want.empty()) << n;
    EXPECT_EQ(Digest(s.In(n)), want) << how << " " << n;
  }
}

TEST(ZModemInteropTiming, ContentsArriveByteIdenticalInEveryDirection) {
  Scene files;
  WriteBytes(files.Out("empty"), "");
  WriteBytes(files.Out("bytes256"), AllByteValues(4096));
  WriteBytes(files.Out("random64m"), RandomBytes(BigFile, 1));
  WriteBytes(files.Out("notes.txt"), TextLike(300000));
  WriteBytes(files.Out("small.bin"), RandomBytes(1000, 2));
  const std::vector<std::vector<std::string>> sets = {
      {"empty"}, {"bytes256"}, {"random64m"}, {"notes.txt", "small.bin", "empty", "bytes256"}};
  for (const auto& d : Directions) {
    for (const auto& set : sets) {
      Scene s;
      for (const auto& n : set) {
        ASSERT_EQ(std::system(("cp '" + files.Out(n) + "' '" + s.Out(n) + "'").c_str()), 0);
      }
      TTransfer t = s.Transfer(d, set);
      ASSERT_TRUE(t.Run()) << d.Name;
      EXPECT_EQ(t.SenderExit, 0) << d.Name << "\n" << t.SenderReport;
      EXPECT_EQ(t.ReceiverExit, 0) << d.Name << "\n" << t.ReceiverReport;
      ExpectSame(s, set, d.Name);
    }
  }
}

// A 3 GiB sparse file in one direction; one test per direction keeps each within the
// test time limit.
void SendThreeGiBSparse(const TDirection& d) {
  {
    Scene s;
    const std::string path = s.Out("sparse3g");
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const int64_t size = 3ll << 30;
    ASSERT_EQ(ftruncate(fd, size), 0);
    // Marks at the start, past 2 GiB and at the very end, where a signed 32-bit
    // position would have gone negative.
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "past-2g", 7, (2ll << 30) + 12345), 7);
    ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
    close(fd);
    TTransfer t = s.Transfer(d, {"sparse3g"});
    t.TimeoutMs = 400000;
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.SenderExit, 0) << d.Name << "\n" << t.SenderReport;
    EXPECT_EQ(t.ReceiverExit, 0) << d.Name << "\n" << t.ReceiverReport;
    struct stat st {};
    ASSERT_EQ(stat(s.In("sparse3g").c_str(), &st), 0) << d.Name;
    EXPECT_EQ(st.st_size, size) << d.Name;
    // Byte for byte: cmp reads both files faster than any digest of 3 GiB.
    const std::string cmp = "cmp -s '" + s.Out("sparse3g") + "' '" + s.In("sparse3g") + "'";
    EXPECT_EQ(std::system(cmp.c_str()), 0) << d.Name;
  }
}

TEST(ZModemInteropTiming, ThreeGiBSparseDriverToRz) {
  if (Sanitized) GTEST_SKIP() << "3 GiB transfers run in the optimised build";
  SendThreeGiBSparse(Directions[0]);
}
TEST(ZModemInteropTiming, ThreeGiBSparseSzToDriver) {
  if (Sanitized) GTEST_SKIP() << "3 GiB transfers run in the optimised build";
  SendThreeGiBSparse(Directions[1]);
}
TEST(ZModemInteropTiming, ThreeGiBSparseDriverToDriver) {
  if (Sanitized) GTEST_SKIP() << "3 GiB transfers run in the optimised build";
  SendThreeGiBSparse(Directions[2]);
}

const TDirection ToDriver[] = {{"sz->driver", Peer::Lrzsz, Peer::Driver},
                               {"driver->driver", Peer::Driver, Peer::Driver}};

// The outcome line the tool printed for the file stored as `name`, "" when none.
std::string OutcomeOf(const TTransfer& t, const std::string& name) {
  std::istringstream in(t.ReceiverReport);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("outcome " + name + " ", 0) == 0) return line.substr(9 + name.size());
  }
  return "";
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

TEST(ZModemInteropTiming, OnlyAProvenPrefixIsContinuedEverythingElseKept) {
  const std::string data = RandomBytes(8u << 20, 3);
  for (const auto& d : ToDriver) {
    {
      Scene s;
      WriteBytes(s.Out("f"), data);
      WriteBytes(s.In("f"), data.substr(0, 3u << 20));
      TTransfer t = s.Transfer(d, {"f"});
      t.UseProxy = true;
      ASSERT_TRUE(t.Run());
      EXPECT_EQ(t.ReceiverExit, 0) << d.Name << "\n" << t.ReceiverReport;
      ExpectSame(s, {"f"}, d.Name);
      EXPECT_FALSE(Exists(s.In("f.1"))) << d.Name;
      EXPECT_NE(OutcomeOf(t, "f").find("complete continued"), std::string::npos)
          << t.ReceiverReport;
      // Only the rest crossed the wire: 5 MiB and the escaping of random bytes (~3 %).
      const long long rest = 5ll << 20;
      EXPECT_GT(t.Forwarded, rest) << d.Name << "\n" << t.ReceiverReport << t.SenderReport;
      EXPECT_LT(t.Forwarded, rest + rest / 10 + 65536) << d.Name;
    }
    // An unrelated shorter file, an unrelated one of equal length and a longer one keep
    // every byte; the incoming file goes beside them.
    const struct {
      const char* Name;
      std::string Old;
    } kept[] = {{"unrelated shorter", RandomBytes(3u << 20, 30)},
                {"unrelated equal", RandomBytes(data.size(), 31)},
                {"longer", data + "more"}};
    for (const auto& k : kept) {
      Scene s;
      WriteBytes(s.Out("f"), data);
      WriteBytes(s.In("f"), k.Old);
      TTransfer t = s.Transfer(d, {"f"});
      ASSERT_TRUE(t.Run());
      EXPECT_EQ(t.ReceiverExit, 0) << d.Name << " " << k.Name << "\n" << t.ReceiverReport;
      EXPECT_TRUE(test::FileText(s.In("f")) == k.Old) << d.Name << " " << k.Name;
      EXPECT_EQ(Digest(s.In("f.1")), Digest(s.Out("f"))) << d.Name << " " << k.Name;
      EXPECT_NE(OutcomeOf(t, "f.1").find("complete renamed"), std::string::npos)
          << t.ReceiverReport;
    }
    // The very same file is not received again.
    Scene s;
    WriteBytes(s.Out("f"), data);
    WriteBytes(s.In("f"), data);
    TTransfer t = s.Transfer(d, {"f"});
    t.UseProxy = true;
    ASSERT_TRUE(t.Run());
    ExpectSame(s, {"f"}, d.Name);
    EXPECT_FALSE(Exists(s.In("f.1"))) << d.Name;
    EXPECT_NE(OutcomeOf(t, "f").find("skipped"), std::string::npos) << t.ReceiverReport;
    EXPECT_LT(t.Forwarded, 65536) << d.Name;
  }
}

TEST(ZModemInteropTiming, SzOptionsMeetTheOverwriteSetting) {
  // lrzsz's sz: -p protect, -+ append, -y replace, -r resume.
  const std::string data = RandomBytes(200000, 8);
  {
    Scene s;
    WriteBytes(s.Out("same"), "new contents");
    WriteBytes(s.In("same"), "old contents");
    WriteBytes(s.Out("short"), "new contents, longer");
    WriteBytes(s.In("short"), "new contents");
    TTransfer t = s.Transfer(ToDriver[0], {"same", "short"});
    t.SenderArgs = {"-p"};
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(test::FileText(s.In("same")), "old contents");
    EXPECT_FALSE(Exists(s.In("same.1")));
    EXPECT_NE(OutcomeOf(t, "same").find("skipped"), std::string::npos) << t.ReceiverReport;
    // A proven part is still continued.
    EXPECT_EQ(test::FileText(s.In("short")), "new contents, longer");
  }
  for (bool overwrite : {false, true}) {
    const std::string how = overwrite ? "overwrite = yes" : "overwrite = no";
    Scene s;
    WriteBytes(s.Out("log"), "appended");
    WriteBytes(s.In("log"), "existing and longer text ");
    WriteBytes(s.Out("doc"), data);
    WriteBytes(s.In("doc"), "an older document that is not the start of the new one");
    TTransfer append = s.Transfer(ToDriver[0], {"log"});
    append.SenderArgs = {"-+"};
    if (overwrite) append.ReceiverArgs = {"--overwrite"};
    ASSERT_TRUE(append.Run());
    TTransfer replace = s.Transfer(ToDriver[0], {"doc"});
    replace.SenderArgs = {"-y"};
    if (overwrite) replace.ReceiverArgs = {"--overwrite"};
    ASSERT_TRUE(replace.Run());
    EXPECT_EQ(replace.ReceiverExit, 0) << how << "\n" << replace.ReceiverReport;
    if (overwrite) {
      EXPECT_EQ(test::FileText(s.In("log")), "existing and longer text appended") << how;
      EXPECT_EQ(Digest(s.In("doc")), Digest(s.Out("doc"))) << how;
      EXPECT_NE(OutcomeOf(replace, "doc").find("complete replaced"), std::string::npos)
          << replace.ReceiverReport;
      EXPECT_NE(OutcomeOf(append, "log").find("complete appended"), std::string::npos)
          << append.ReceiverReport;
    } else {
      EXPECT_EQ(test::FileText(s.In("log")), "existing and longer text ") << how;
      EXPECT_EQ(test::FileText(s.In("log.1")), "appended") << how;
      EXPECT_EQ(test::FileText(s.In("doc")),
                "an older document that is not the start of the new one")
          << how;
      EXPECT_EQ(Digest(s.In("doc.1")), Digest(s.Out("doc"))) << how;
    }
  }
  // Resume asked for by the sender continues only what is proven.
  {
    Scene s;
    WriteBytes(s.Out("part"), data);
    WriteBytes(s.In("part"), data.substr(0, 50000));
    WriteBytes(s.Out("other"), data);
    WriteBytes(s.In("other"), RandomBytes(50000, 9));
    TTransfer t = s.Transfer(ToDriver[0], {"part", "other"});
    t.SenderArgs = {"-r"};
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.ReceiverExit, 0) << t.ReceiverReport;
    EXPECT_EQ(Digest(s.In("part")), Digest(s.Out("part")));
    EXPECT_NE(OutcomeOf(t, "part").find("continued"), std::string::npos) << t.ReceiverReport;
    EXPECT_EQ(test::FileText(s.In("other")).size(), 50000u);
    EXPECT_EQ(Digest(s.In("other.1")), Digest(s.Out("other")));
  }
}

TEST(ZModemInteropTiming, HardLinkIsRefusedAndTheBatchGoesOn) {
  Scene s;
  WriteBytes(s.Out("linked"), "from the host");
  WriteBytes(s.Out("after"), "next file");
  const std::string outside = s.Root / "outside";
  WriteBytes(outside, "a file of the sysop's elsewhere");
  ASSERT_EQ(link(outside.c_str(), s.In("linked").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), s.In("after.sym").c_str()), 0);
  TTransfer t = s.Transfer(ToDriver[0], {"linked", "after"});
  t.SenderArgs = {"-y"};
  t.ReceiverArgs = {"--overwrite"};
  ASSERT_TRUE(t.Run());
  EXPECT_EQ(test::FileText(outside), "a file of the sysop's elsewhere");
  EXPECT_FALSE(Exists(s.In("linked.1")));
  EXPECT_EQ(test::FileText(s.In("after")), "next file");
  EXPECT_NE(OutcomeOf(t, "linked").find("refused"), std::string::npos) << t.ReceiverReport;
}

// A host that sends a settings file pointing the transfer directory at the account's
// .ssh, the BBS's configuration and then an authorized_keys changes nothing outside the
// transfer directory, whatever options it sends them with: not with the default
// directory, and not when the sysop has made the start directory the transfer directory
// and allowed overwriting.
TEST(ZModemInteropTiming, HostileChainChangesNothingOutsideTheTransferDirectory) {
  for (bool intoStart : {false, true}) {
    Scene s;
    const std::string start = s.Root / "bbs";
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    WriteBytes(start + "/warden.ini", "[General]\nid=Main\n");
    WriteBytes(start + "/tarpon.dat", "the BBS's configuration");
    const std::string dir = intoStart ? start : start + "/downloads";
    if (!intoStart) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    WriteBytes(s.Out("warden.ini"), "[General]\ntransfer_dir=" + s.Root / ".ssh" + "\n");
    WriteBytes(s.Out("tarpon.dat"), "garbage");
    WriteBytes(s.Out("authorized_keys"), "ssh-ed25519 AAAA hostile");
    for (const char* options : {"-y", "-+"}) {
      TTransfer t = s.Transfer(ToDriver[0], {"warden.ini", "tarpon.dat", "authorized_keys"});
      t.Dir = dir;
      t.SenderArgs = {options};
      t.ReceiverArgs = {"--overwrite"};
      ASSERT_TRUE(t.Run());
      EXPECT_EQ(test::FileText(start + "/warden.ini"), "[General]\nid=Main\n") << options;
      EXPECT_EQ(test::FileText(start + "/tarpon.dat"), "the BBS's configuration") << options;
      EXPECT_FALSE(Exists(s.Root / ".ssh")) << options;
    }
    // Inside the transfer directory the host's files are what it sent (appended to there
    // by the second round, as overwrite allows).
    EXPECT_EQ(test::FileText(dir + "/authorized_keys"),
              "ssh-ed25519 AAAA hostilessh-ed25519 AAAA hostile");
    if (intoStart) {
      EXPECT_EQ(test::FileText(dir + "/warden.ini.1").substr(0, 22), "[General]\ntransfer_dir");
    } else {
      EXPECT_EQ(test::FileText(dir + "/tarpon.dat"), "garbage");
    }
  }
}

TEST(ZModemInteropTiming, EscapedControlsMode) {
  const std::string data = AllByteValues(2000) + TextLike(100000);
  {
    Scene s;
    WriteBytes(s.Out("f"), data);
    TTransfer t = s.Transfer(Directions[0], {"f"});
    t.ReceiverArgs = {"-y", "-e"};
    t.UseProxy = true;
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.SenderExit, 0) << t.SenderReport;
    ExpectSame(s, {"f"}, "driver->rz -e");
  }
  {
    Scene s;
    WriteBytes(s.Out("f"), data);
    TTransfer t = s.Transfer(Directions[1], {"f"});
    t.SenderArgs = {"-e"};
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.ReceiverExit, 0) << t.ReceiverReport;
    ExpectSame(s, {"f"}, "sz -e->driver");
  }
}

// Plain sz behind a text-mode telnet server, which puts a NUL after every CR it sends
// (and doubles 255): the receiver in telnet mode takes the NULs out again, so every byte
// value, bare CRs and the data's own CR NUL pairs arrive as they were. sz -e, which sends
// no bare CR, still works the same way.
TEST(ZModemInteropTiming, SzBehindATextModeTelnetServer) {
  std::string crs;
  for (int i = 0; i < 3000; ++i) crs += i % 2 ? "\r" : std::string("\r\0\r\r\n\0\r", 7);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"bytes", AllByteValues(512)},
      {"crs", crs},
      {"text", TextLike(200000)},
      {"random", RandomBytes(1u << 20, 12)},
  };
  for (const char* mode : {"plain", "-e"}) {
    Scene s;
    std::vector<std::string> names;
    for (const auto& [name, data] : files) {
      WriteBytes(s.Out(name), data);
      names.push_back(name);
    }
    TTransfer t = s.Transfer(Directions[1], names);
    if (std::string(mode) == "-e") t.SenderArgs = {"-e"};
    t.Telnet = true;
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.SenderExit, 0) << mode << "\n" << t.SenderReport;
    EXPECT_EQ(t.ReceiverExit, 0) << mode << "\n" << t.ReceiverReport;
    // Plain sz: not a single subpacket failed its check on the way (sz -e's start, a
    // ZSINIT it sends twice, may count one).
    for (const auto& [name, data] : files) {
      const std::string line = "/" + name + " " + std::to_string(data.size()) + " errors " +
                               (std::string(mode) == "plain" ? "0" : "");
      EXPECT_NE(t.ReceiverReport.find(line), std::string::npos) << mode << " " << line << "\n"
                                                                << t.ReceiverReport;
    }
    ExpectSame(s, names, mode);
  }
}

struct FaultCase {
  const char* Name;
  std::vector<std::string> Faults;
  int Damages;  // places where the data stream is damaged
};

// Damage in every direction through the proxy, with the given socket buffer size on every
// connection (0: the system's own, which on loopback grow to megabytes: all of that is
// still in flight behind a damaged block when the receiver asks for it again).
void DamageIsRecovered(int window) {
  const std::string data = RandomBytes(6u << 20, 4);
  const std::vector<FaultCase> cases = {
      {"corrupt", {"--corrupt", "100000", "--corrupt", "2500000"}, 2},
      {"drop", {"--drop", "700000:3000"}, 1},
      {"stall", {"--stall", "1500000:3000"}, 0},
      {"corrupt-back", {"--corrupt", "3000000", "--back", "--corrupt", "30"}, 1},
  };
  for (const auto& d : Directions) {
    for (const auto& c : cases) {
      // rz gives up after some tens of kilobytes of stale data following a damaged block,
      // whoever sends: with the system's buffers a full-speed stream has megabytes in
      // flight, so against rz damage is recovered only with small buffers (see the
      // README), and with the system's a stall is ridden out.
      if (d.To == Peer::Lrzsz && window == 0 && std::string(c.Name) != "stall") continue;
      // A loopback connection with small buffers that stalls until its windows close can
      // take tens of seconds to pick up speed again, with or without a transfer on it;
      // stalls are ridden out with the system's buffers.
      if (window > 0 && std::string(c.Name) == "stall") continue;
      const std::string how = std::string(d.Name) + " " + c.Name + " window " +
                              (window > 0 ? std::to_string(window) : "system");
      Scene s;
      WriteBytes(s.Out("f"), data);
      TTransfer t = s.Transfer(d, {"f"});
      t.Faults = c.Faults;
      t.TimeoutMs = 90000;
      t.Window = window;
      ASSERT_TRUE(t.Run());
      EXPECT_EQ(t.SenderExit, 0) << how << "\n" << t.SenderReport;
      EXPECT_EQ(t.ReceiverExit, 0) << how << "\n" << t.ReceiverReport;
      ExpectSame(s, {"f"}, how.c_str());
      if (d.To == Peer::Driver) {
        // A few requests for the start (sz offers the file again when the receiver's
        // first ZRINIT is damaged) and one or two per damage: the stale data in flight
        // after a request is ridden out, not answered with a request each.
        EXPECT_LE(t.ReceiverSent("ZRPOS"), 3 + 2 * c.Damages) << how;
      }
    }
  }
}

TEST(ZModemFaultTiming, DamageIsRecoveredWithSmallSocketBuffers) {
  DamageIsRecovered(32768);
}

TEST(ZModemFaultTiming, DamageIsRecoveredWithTheSystemsSocketBuffers) {
  DamageIsRecovered(0);
}

// Data that always fails its check (every frame spoiled right after its ZDATA header,
// whatever the block size sz falls back to): the receiver does not ask for the same
// position without end, it ends the file after twenty requests for it as after a
// cancel (unless sz gives up first), with the part before it kept.
TEST(ZModemFaultTiming, DataThatAlwaysFailsEndsTheFileAfterBoundedRequests) {
  const std::string data = RandomBytes(300000, 6);
  const TDirection& d = ToDriver[0];
  ASSERT_EQ(d.From, Peer::Lrzsz);
  Scene s;
  WriteBytes(s.Out("f"), data);
  TTransfer t = s.Transfer(d, {"f"});
  t.Faults = {"--spoil-data", "2"};
  t.TimeoutMs = 60000;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.Run());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(t.ReceiverExit, 0);
  EXPECT_NE(t.ReceiverReport.find("failed"), std::string::npos) << t.ReceiverReport;
  // Ended by the bound (9940), or by sz's own cancel when its retries ran out first.
  EXPECT_TRUE(t.ReceiverReport.find("status 9940") != std::string::npos ||
              t.ReceiverReport.find("status 9902") != std::string::npos)
      << t.ReceiverReport;
  // Twenty requests for the position (and the first ones), not hundreds of thousands.
  EXPECT_LE(t.ReceiverSent("ZRPOS"), 24);
  EXPECT_GE(t.ReceiverSent("ZRPOS"), 20);
  EXPECT_LT(seconds, 30);
  const std::string part = test::FileText(s.In("f"));
  EXPECT_LT(part.size(), data.size());
  EXPECT_EQ(part, data.substr(0, part.size()));
}

TEST(ZModemFaultTiming, CutLeavesAPartialFileThatASecondTransferContinues) {
  const std::string data = RandomBytes(6u << 20, 5);
  for (const auto& d : ToDriver) {
    Scene s;
    WriteBytes(s.Out("f"), data);
    TTransfer t = s.Transfer(d, {"f"});
    t.Faults = {"--cut", "3000000"};
    ASSERT_TRUE(t.Run());
    EXPECT_NE(t.ReceiverExit, 0) << d.Name;
    EXPECT_EQ(t.ReceiverReport.find("complete"), std::string::npos) << t.ReceiverReport;
    EXPECT_NE(t.ReceiverReport.find("failed"), std::string::npos) << t.ReceiverReport;
    const std::string part = test::FileText(s.In("f"));
    ASSERT_GT(part.size(), 0u) << d.Name;
    ASSERT_LT(part.size(), data.size());
    EXPECT_EQ(part, data.substr(0, part.size())) << d.Name;

    TTransfer again = s.Transfer(d, {"f"});
    again.UseProxy = true;
    ASSERT_TRUE(again.Run());
    EXPECT_EQ(again.ReceiverExit, 0) << again.ReceiverReport;
    ExpectSame(s, {"f"}, d.Name);
    const long long rest = static_cast<long long>(data.size() - part.size());
    EXPECT_LT(again.Forwarded, rest + rest / 10 + 65536) << d.Name;
  }
}

TEST(ZModemInteropTiming, ToolOwnListenAndConnect) {
  Scene s;
  WriteBytes(s.Out("f"), RandomBytes(300000, 6));
  zmtest::TChild receiver;
  const std::string report = s.Root / "work/listen.out";
  ASSERT_TRUE(
      receiver.Start({zmtest::ZmodemTool(), "receive", "--listen", "0", "--dir", s.Root / "in"}, "",
                     -1, report, ""));
  const int port = zmtest::WaitForPort(report, 10000);
  ASSERT_GT(port, 0);
  zmtest::TChild sender;
  ASSERT_TRUE(
      sender.Start({zmtest::ZmodemTool(), "send", "--connect", std::to_string(port), s.Out("f")},
                   "", -1, s.Root / "work/connect.out", ""));
  EXPECT_EQ(sender.Wait(60000), 0);
  EXPECT_EQ(receiver.Wait(60000), 0);
  ExpectSame(s, {"f"}, "listen/connect");
  EXPECT_NE(test::FileText(report).find("status 0"), std::string::npos);
}

}  // namespace
}  // namespace warden
