// A download typed as `sz FILE` in a remote shell over SSH: lrzsz's sender through
// OpenSSH's sshd, the stand-in library and TSocketSSL, into the receiver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "file_text.h"
#include "net/socket_ssl.h"
#include "ssh_standin.h"
#include "sshd_fixture.h"
#include "temp_dir.h"
#include "zmodem/zmodem.h"

namespace warden {
namespace {

using Clock = std::chrono::steady_clock;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Real time: lrzsz's sz in a real sshd's shell, at the pace of both.
TEST(ZmodemOverSshTiming, SzInTheRemoteShellDownloadsTheFileByteForByte) {
  ASSERT_TRUE(test::LoadStandIn()) << "the stand-in libcl.so did not load";
  test::TSshdServer sshd;
  if (!sshd.Start()) GTEST_SKIP() << sshd.Error();

  // The file the remote account sends: every byte value, ZDLE and XON/XOFF among them.
  test::TTempDir shared, dest, work;
  ASSERT_EQ(chmod(shared.Path().c_str(), 0755), 0);
  const std::string payload = RandomBytes(3 * 1024 * 1024 + 17, 10);
  {
    std::ofstream out(shared / "payload.bin", std::ios::binary);
    out << payload;
  }
  ASSERT_EQ(chmod((shared / "payload.bin").c_str(), 0644), 0);

  TSocketSSL socket(16384, 16384);
  socket.SecureWanted = true;
  socket.SessionType = crypt::SessionSshClient;
  socket.UserName = test::TSshdServer::User;
  socket.Password = sshd.Password();
  socket.HostKeyFile = work / "warden.hosts";
  ASSERT_TRUE(socket.Connect("127.0.0.1", sshd.Port(), 600, nullptr));
  ASSERT_GT(socket.SendStr("sz " + (shared / "payload.bin") + "\r"), 0);

  // Until the sender's first header, as the session watches for it.
  std::string seen;
  uint8_t block[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (seen.find("**\x18"
                   "B00") == std::string::npos &&
         socket.Connected && Clock::now() < deadline) {
    if (!socket.WaitForData(25)) continue;
    const int32_t n = socket.ReadBuf(block, sizeof block);
    ASSERT_GE(n, 0);
    seen.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
  }
  ASSERT_NE(seen.find("**\x18"
                      "B00"),
            std::string::npos)
      << seen;

  TZModem receiver(socket, ZVariant::Download);
  receiver.SetDestDir(dest.Slash());
  receiver.Receive();
  EXPECT_EQ(receiver.Status, PsOk);
  EXPECT_EQ(test::FileText(dest / "payload.bin"), payload);
  EXPECT_TRUE(socket.Connected);
}

}  // namespace
}  // namespace warden
