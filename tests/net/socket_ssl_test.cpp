#include "net/socket_ssl.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_text.h"
#include "net/cryptlib.h"
#include "ssh_standin.h"
#include "sshd_fixture.h"
#include "temp_dir.h"

namespace warden {
namespace {

using Clock = std::chrono::steady_clock;

// The process's open descriptors, by what they are.
std::string OpenDescriptors() {
  std::string list;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[512] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
      if (std::string(target).rfind("/proc/", 0) == 0) continue;  // the listing itself
      list += std::string(e->d_name) + "=" + target + "\n";
    }
    closedir(d);
  }
  return list;
}

struct TStatusLog {
  std::vector<std::string> Lines;
  static void Hook(void*, TSocketBase*, uint8_t, uint8_t, const std::string& text, void* data) {
    static_cast<TStatusLog*>(data)->Lines.push_back(text);
  }
  bool Has(const std::string& text) const {
    for (const std::string& l : Lines)
      if (l == text) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines) all += l + "\n";
    return all;
  }
};

// Real time: a real sshd on loopback, with its log-in, key exchange and network waits.
class SshSessionTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadStandIn()) << "the stand-in libcl.so did not load";
    if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  }

  std::unique_ptr<TSocketSSL> MakeSocket(const std::string& password) {
    auto s = std::make_unique<TSocketSSL>(16384, 16384);
    s->SecureWanted = true;
    s->SessionType = crypt::SessionSshClient;
    s->UserName = test::TSshdServer::User;
    s->Password = password;
    s->HostKeyFile = Work / "warden.hosts";
    s->StatusHook = TStatusLog::Hook;
    s->StatusData = &Status;
    return s;
  }

  bool Connect(TSocketSSL& s) { return s.Connect("127.0.0.1", Sshd.Port(), 600, nullptr); }

  // Reads until `want` has arrived (true), the connection ends or the time is up.
  static bool ReadUntil(TSocketSSL& s, std::string& got, const std::string& want,
                        int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t block[16384];
    while (Clock::now() < deadline) {
      if (got.find(want) != std::string::npos) return true;
      if (!s.Connected) return false;
      if (!s.WaitForData(25)) continue;
      const int32_t n = s.ReadBuf(block, sizeof block);
      if (n < 0) return got.find(want) != std::string::npos;
      got.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    }
    return got.find(want) != std::string::npos;
  }

  test::TSshdServer Sshd;
  test::TTempDir Work;
  TStatusLog Status;
};

TEST_F(SshSessionTimingTest, ConnectsRunsACommandAndRecordsTheHostKey) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All() << Sshd.Log();
  EXPECT_TRUE(s->Connected);
  EXPECT_TRUE(s->SessionActive);
  EXPECT_NE(s->SessionHandle, 0);

  std::string got;
  // The shell runs on an "ansi" terminal of 80 x 25; the arithmetic shows that the
  // command ran rather than that its echo came back.
  const std::string command = "echo \"[$TERM $(stty size) $((6 * 7))]\"\r";
  ASSERT_EQ(s->SendStr(command), static_cast<int32_t>(command.size()));
  EXPECT_TRUE(ReadUntil(*s, got, "[ansi 25 80 42]")) << got;

  // The line for this host and port, with the key sshd has (as ssh-keygen prints it),
  // in a file only the owner can read.
  const std::string keys = test::FileText(Work / "warden.hosts");
  EXPECT_NE(
      keys.find("\n127.0.0.1 " + std::to_string(Sshd.Port()) + " " + Sshd.Fingerprint() + "\n"),
      std::string::npos)
      << keys;
  struct stat st {};
  ASSERT_EQ(stat((Work / "warden.hosts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same key again is accepted, and nothing new is recorded.
  s.reset();
  auto again = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*again)) << Status.All();
  EXPECT_EQ(test::FileText(Work / "warden.hosts"), keys);
}

TEST_F(SshSessionTimingTest, ChangedHostKeyFailsBeforeThePasswordIsSent) {
  {
    auto first = MakeSocket(Sshd.Password());
    ASSERT_TRUE(Connect(*first)) << Status.All() << Sshd.Log();
  }
  // The positive case shows what the log says when a password is offered.
  EXPECT_NE(Sshd.Log().find("method password"), std::string::npos) << Sshd.Log();

  ASSERT_TRUE(Sshd.ReplaceHostKey()) << Sshd.Error();
  const size_t logStart = Sshd.Log().size();
  const std::string descriptors = OpenDescriptors();
  auto s = MakeSocket(Sshd.Password());
  EXPECT_FALSE(Connect(*s));
  EXPECT_TRUE(Status.Has("Error activating session")) << Status.All();
  EXPECT_FALSE(s->Connected);
  EXPECT_FALSE(s->SessionActive);
  EXPECT_EQ(s->SessionHandle, 0);
  EXPECT_EQ(s->Handle, -1);
  EXPECT_EQ(OpenDescriptors(), descriptors);

  // sshd saw the connection, and no login attempt of any kind.
  std::string log;
  for (int i = 0; i < 40; ++i) {
    log = Sshd.Log().substr(logStart);
    if (log.find("Connection closed") != std::string::npos ||
        log.find("disconnect") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(log.find("Connection from 127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("method password"), std::string::npos) << log;
  EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;

  // The recorded key is kept: the changed server is refused again, not learnt.
  auto later = MakeSocket(Sshd.Password());
  EXPECT_FALSE(Connect(*later));
  // Once the sysop deletes the line, the new key is learnt.
  ASSERT_EQ(unlink((Work / "warden.hosts").c_str()), 0);
  auto forgotten = MakeSocket(Sshd.Password());
  EXPECT_TRUE(Connect(*forgotten)) << Status.All();
  EXPECT_NE(test::FileText(Work / "warden.hosts").find(Sshd.Fingerprint()), std::string::npos);
}

TEST_F(SshSessionTimingTest, WrongPasswordFailsAndLeavesNoSession) {
  const std::string descriptors = OpenDescriptors();
  auto s = MakeSocket(Sshd.Password() + "x");
  EXPECT_FALSE(Connect(*s));
  EXPECT_TRUE(Status.Has("Error activating session")) << Status.All();
  EXPECT_FALSE(s->Connected);
  EXPECT_EQ(s->SessionHandle, 0);
  EXPECT_EQ(s->Handle, -1);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Reads and writes of an SSH socket without a session are refused, not sent in clear.
  uint8_t b[4] = {'l', 's', '\r', 0};
  EXPECT_EQ(s->ReadBuf(b, sizeof b), -1);
  EXPECT_EQ(s->WriteBuf(b, 3), -1);
  std::string log;
  for (int i = 0; i < 40 && log.find("Failed password") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = Sshd.Log();
  }
  EXPECT_NE(log.find("Failed password for " + std::string(test::TSshdServer::User)),
            std::string::npos)
      << log;
  // No host key is learnt from a call that failed.
  EXPECT_FALSE(std::filesystem::exists(Work / "warden.hosts"));
}

TEST_F(SshSessionTimingTest, RemoteExitEndsTheSession) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All();
  ASSERT_GT(s->SendStr("exit\r"), 0);
  std::string got;
  EXPECT_FALSE(ReadUntil(*s, got, "never shown", 10000));
  EXPECT_FALSE(s->Connected);
  uint8_t b[16];
  EXPECT_EQ(s->ReadBuf(b, sizeof b), -1);
  bool dropped = false;
  for (const std::string& line : Status.Lines)
    dropped |= line.rfind("Connection dropped (Completed transfer", 0) == 0;
  EXPECT_TRUE(dropped) << Status.All();
}

TEST_F(SshSessionTimingTest, LargeOutputArrivesWholeAndInOrder) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All();
  // Three megabytes of numbered lines; the markers are written so that their echo does
  // not match them.
  ASSERT_GT(s->SendStr("stty -onlcr; echo BE''GIN; seq 1 400000; echo E''ND\r"), 0);
  std::string got;
  ASSERT_TRUE(ReadUntil(*s, got, "\nEND", 60000)) << got.size();
  const size_t begin = got.find("BEGIN\n");
  ASSERT_NE(begin, std::string::npos);
  std::string expected;
  for (int i = 1; i <= 400000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(got.substr(begin + 6, expected.size()), expected);
}

TEST_F(SshSessionTimingTest, AnIdleSessionWaitsInsteadOfSpinning) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All();
  std::string got;
  ASSERT_GT(s->SendStr("echo RE''ADY\r"), 0);
  ASSERT_TRUE(ReadUntil(*s, got, "READY")) << got;
  ReadUntil(*s, got, "never shown", 300);  // the prompt

  // The session loop's shape: wait up to 25 ms, read what came. Idle, almost every turn
  // must be a wait that ran out; a loop that spins turns thousands of times.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto end = Clock::now() + std::chrono::seconds(2);
  int turns = 0;
  uint8_t block[16384];
  while (Clock::now() < end) {
    ++turns;
    if (s->WaitForData(25)) {
      ASSERT_GE(s->ReadBuf(block, sizeof block), 0);
    }
  }
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LE(turns, 100);
  const double cpuMs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000.0 +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1000.0 +
                       (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000.0 +
                       (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1000.0;
  EXPECT_LT(cpuMs, 200.0);
  EXPECT_TRUE(s->Connected);
}

// A plain send larger than the server's channel window (2 MB) waits, with poll, for the
// window to open again and delivers every byte, as a transfer needs.
TEST_F(SshSessionTimingTest, APlainSendPastTheWindowArrivesWhole) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All();
  constexpr int32_t Size = 5 << 20;
  ASSERT_GT(s->SendStr("stty raw -echo; head -c " + std::to_string(Size) +
                       " | wc -c | sed 's/^/GOT /'\r"),
            0);
  std::string got;
  ReadUntil(*s, got, "never shown", 500);
  const std::vector<uint8_t> bytes(static_cast<size_t>(Size), 'w');
  EXPECT_EQ(s->WriteBuf(bytes.data(), Size), Size) << Status.All();
  EXPECT_TRUE(ReadUntil(*s, got, "GOT " + std::to_string(Size), 30000)) << got.substr(0, 200);
}

// Offered text goes out through the session's queue, in order, with PumpOutput called as
// the session's loop calls it.
TEST_F(SshSessionTimingTest, OfferedTextIsSentInOrderWithoutWaiting) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All();
  s->PendingLimit = 16384;
  for (const char* part : {"echo \"[", "$((6 ", "* 7))", "]\"\r"})
    ASSERT_TRUE(s->OfferOutput(part));
  std::string got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  uint8_t block[16384];
  while (got.find("[42]") == std::string::npos && Clock::now() < deadline && s->Connected) {
    s->PumpOutput();
    if (!s->WaitForData(25)) continue;
    const int32_t n = s->ReadBuf(block, sizeof block);
    if (n > 0) got.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("[42]"), std::string::npos) << got;
  EXPECT_EQ(s->PendingOutput(), 0);
}

// The remote command never reads its terminal, so the server's channel window closes.
class DeafSshdTimingTest : public SshSessionTimingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadStandIn()) << "the stand-in libcl.so did not load";
    Sshd.ExtraConfig = {"ForceCommand stty raw -echo; echo RE''ADY; exec sleep 600"};
    if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  }
};

// No offer ever waits for the server: the window and then the queue fill, after which
// offers are refused at once; the connection stays up, and the socket does not ask to be
// woken for room the descriptor cannot give (which would make the loop spin).
TEST_F(DeafSshdTimingTest, OffersNeverWaitAndAFullQueueRefuses) {
  auto s = MakeSocket(Sshd.Password());
  ASSERT_TRUE(Connect(*s)) << Status.All();
  std::string got;
  ASSERT_TRUE(ReadUntil(*s, got, "READY")) << got;
  s->PendingLimit = 16384;
  const std::string chunk(4096, 'p');
  int64_t slowestMs = 0;
  int64_t offered = 0;
  bool refused = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!refused && Clock::now() < deadline && s->Connected) {
    const auto start = Clock::now();
    refused = !s->OfferOutput(chunk);
    s->PumpOutput();
    slowestMs = std::max<int64_t>(
        slowestMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (!refused) offered += static_cast<int64_t>(chunk.size());
  }
  ASSERT_TRUE(refused) << offered << " bytes taken";
  EXPECT_TRUE(s->Connected) << Status.All();
  // The server's window is 2 MB: what it took before the queue filled is about that.
  EXPECT_GT(offered, 1 << 20);
  EXPECT_LT(offered, 8 << 20);
  EXPECT_LT(slowestMs, 100);
  EXPECT_GT(s->PendingOutput(), 16384 - static_cast<int32_t>(chunk.size()));
  // Room can only come from the server now, as input.
  EXPECT_FALSE(s->WaitsForRoom());
  // Later offers are answered at once, taken or not.
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    (void)s->OfferOutput(chunk);
    s->PumpOutput();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(s->Connected);
}

// What sshd logged about the algorithms the connection settled on, from `from` on.
std::string NegotiatedAlgorithms(const test::TSshdServer& sshd, size_t from) {
  std::string found;
  std::string log;
  for (int i = 0; i < 40; ++i) {
    log = sshd.Log().substr(from);
    if (log.find("kex: client->server cipher") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("kex: algorithm:") != std::string::npos ||
        line.find("kex: host key algorithm:") != std::string::npos ||
        line.find("kex: client->server cipher:") != std::string::npos)
      found += line + "\n";
  return found;
}

class OlderSshdTimingTest : public SshSessionTimingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadStandIn()) << "the stand-in libcl.so did not load";
    Sshd.OfferOnlyOlderAlgorithms();
    if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  }
};

TEST_F(OlderSshdTimingTest, ADefaultConnectionFailsAndSaysWhy) {
  const std::string descriptors = OpenDescriptors();
  const size_t logStart = Sshd.Log().size();
  auto s = MakeSocket(Sshd.Password());
  EXPECT_FALSE(Connect(*s));
  EXPECT_EQ(s->Failure, ConnectFailure::OlderAlgorithms);
  EXPECT_TRUE(Status.Has("Error activating session")) << Status.All();
  EXPECT_NE(Status.All().find("The server offers only older algorithms ("), std::string::npos)
      << Status.All();
  EXPECT_FALSE(s->Connected);
  EXPECT_EQ(s->SessionHandle, 0);
  EXPECT_EQ(s->Handle, -1);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Nothing was offered to a server the connection could not talk to safely.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Sshd.Log().substr(logStart).find("userauth-request"), std::string::npos) << Sshd.Log();
  EXPECT_FALSE(std::filesystem::exists(Work / "warden.hosts"));
}

TEST_F(OlderSshdTimingTest, AnAllowingConnectionUsesThemAndOnlyThatConnectionDoes) {
  const size_t logStart = Sshd.Log().size();
  auto s = MakeSocket(Sshd.Password());
  s->AllowOlderAlgorithms = true;
  ASSERT_TRUE(Connect(*s)) << Status.All() << Sshd.Log();
  EXPECT_EQ(s->Failure, ConnectFailure::None);
  std::string got;
  const std::string command = "echo \"[$((6 * 7))]\"\r";
  ASSERT_EQ(s->SendStr(command), static_cast<int32_t>(command.size()));
  EXPECT_TRUE(ReadUntil(*s, got, "[42]")) << got;
  const std::string used = NegotiatedAlgorithms(Sshd, logStart);
  EXPECT_NE(used.find("kex: algorithm: diffie-hellman-group14-sha1"), std::string::npos) << used;
  EXPECT_NE(used.find("kex: host key algorithm: ssh-rsa"), std::string::npos) << used;
  EXPECT_NE(used.find("-cbc MAC: hmac-sha1 "), std::string::npos) << used;
  EXPECT_NE(test::FileText(Work / "warden.hosts").find(Sshd.Fingerprint()), std::string::npos);

  // Another connection while this one is open, and after it, without the allowance: the
  // library keeps the choice per session.
  auto plain = MakeSocket(Sshd.Password());
  EXPECT_FALSE(Connect(*plain));
  EXPECT_EQ(plain->Failure, ConnectFailure::OlderAlgorithms);
  s.reset();
  auto after = MakeSocket(Sshd.Password());
  EXPECT_FALSE(Connect(*after));
  EXPECT_EQ(after->Failure, ConnectFailure::OlderAlgorithms);
}

// The oldest of them, one kind at a time: SHA-1 Diffie-Hellman on the 1024-bit group with
// 3DES, and SHA-1 group exchange.
TEST_F(OlderSshdTimingTest, TheOldestKeyExchangesAndCiphersWork) {
  const std::pair<const char*, const char*> servers[] = {
      {"diffie-hellman-group1-sha1", "3des-cbc"},
      {"diffie-hellman-group-exchange-sha1", "aes128-cbc"},
  };
  for (const auto& [kex, cipher] : servers) {
    SCOPED_TRACE(kex);
    test::TSshdServer sshd;
    sshd.OfferOnlyOlderAlgorithms();
    sshd.ExtraConfig[2] = std::string("KexAlgorithms ") + kex;
    sshd.ExtraConfig[3] = std::string("Ciphers ") + cipher;
    if (!sshd.Start()) GTEST_SKIP() << sshd.Error();
    auto s = MakeSocket(sshd.Password());
    s->AllowOlderAlgorithms = true;
    EXPECT_TRUE(s->Connect("127.0.0.1", sshd.Port(), 600, nullptr)) << Status.All() << sshd.Log();
    const std::string used = NegotiatedAlgorithms(sshd, 0);
    EXPECT_NE(used.find(std::string("kex: algorithm: ") + kex), std::string::npos) << used;
    EXPECT_NE(used.find(std::string("cipher: ") + cipher), std::string::npos) << used;
    auto plain = MakeSocket(sshd.Password());
    EXPECT_FALSE(plain->Connect("127.0.0.1", sshd.Port(), 600, nullptr));
    EXPECT_EQ(plain->Failure, ConnectFailure::OlderAlgorithms) << Status.All();
  }
}

// Allowing the older algorithms takes nothing from a current server: it still gets the
// current ones.
TEST_F(SshSessionTimingTest, AllowingOlderAlgorithmsStillPrefersCurrentOnes) {
  const size_t logStart = Sshd.Log().size();
  auto s = MakeSocket(Sshd.Password());
  s->AllowOlderAlgorithms = true;
  ASSERT_TRUE(Connect(*s)) << Status.All() << Sshd.Log();
  const std::string used = NegotiatedAlgorithms(Sshd, logStart);
  EXPECT_NE(used.find("kex: host key algorithm: ssh-ed25519"), std::string::npos) << used;
  EXPECT_EQ(used.find("sha1"), std::string::npos) << used;
  EXPECT_EQ(used.find("-cbc"), std::string::npos) << used;
  EXPECT_NE(used.find("kex: algorithm: "), std::string::npos) << used;
}

TEST(SocketSslTimingTest, WithoutTheLibraryAnSshConnectLeavesNoConnection) {
  if (CryptlibLoaded()) GTEST_SKIP() << "the library was loaded by an earlier test here";
  // A loopback listener that accepts whatever comes.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

  TSocketSSL s(64, 64);
  s.SecureWanted = true;
  s.SessionType = crypt::SessionSshClient;
  s.UserName = "sysop";
  s.Password = "secret";
  EXPECT_FALSE(s.Connect("127.0.0.1", ntohs(a.sin_port), 600, nullptr));
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.Handle, -1);
  EXPECT_EQ(s.SessionHandle, 0);
  // The listener sees the connection closed without a byte.
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char b[16];
  EXPECT_EQ(recv(peer, b, sizeof b, 0), 0);
  close(peer);
  close(listener);
}

TEST(SocketSslTest, StartsAsAPlainSocketOfTypeTwo) {
  TSocketSSL s(64, 64);
  EXPECT_EQ(s.SessionHandle, 0);
  EXPECT_FALSE(s.SessionActive);
  EXPECT_FALSE(s.SecureWanted);
  EXPECT_EQ(s.SessionType, 2);
  EXPECT_EQ(s.HostKeyFile, "warden.hosts");
  uint8_t b[4] = {1, 2, 3, 4};
  // Not connected and not wanting SSH: TSocket's answers.
  EXPECT_EQ(s.WriteBuf(b, 4), -1);
  s.SecureWanted = true;
  EXPECT_EQ(s.ReadBuf(b, 4), -1);
  EXPECT_EQ(s.SendStr("abc"), -1);
}

}  // namespace
}  // namespace warden
