// A ZModem download typed as `sz FILE` (`sz -e FILE` over telnet) in a remote shell, over SSH
// (TSocketSSL, the stand-in library, a private loopback sshd) next to the same over telnet (TSocket
// in telnet mode, the telnetd peer): MiB/s of each, runs alternating, medians, and their ratio.
// Every received file is compared with the one sent. Then a batch of 20 files of 4 KiB
// over telnet, from typing `sz -e ...` to the shell's prompt being back: seconds, median
// of at least 5 runs.
//
//   zmodem_links LIBCL_BUILD_DIR TELNETD_SH [--mib N] [--runs R]
//
// LIBCL_BUILD_DIR is the directory whose libs/libcl.so is loaded. Needs root.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/cryptlib.h"
#include "net/socket_ssl.h"
#include "sshd_fixture.h"
#include "temp_dir.h"
#include "zmodem/zmodem.h"
#include "zmodem_bench.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using warden::test::RunShell;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads until text has arrived; false when the time ran out or the link ended.
bool ReadUntil(warden::TSocketBase& socket, const std::string& text, int seconds) {
  std::string seen;
  uint8_t block[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline && socket.Connected) {
    if (!socket.WaitForData(25)) continue;
    const int32_t n = socket.ReadBuf(block, sizeof block);
    if (n < 0) return false;
    seen.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    if (seen.find(text) != std::string::npos) return true;
    if (seen.size() > 65536) seen.erase(0, seen.size() - 1024);
  }
  return false;
}

// Types an sz command line in the shell and waits for the sender's first header.
bool StartSz(warden::TSocketBase& socket, const std::string& command) {
  socket.SendStr(command + "\r");
  return ReadUntil(socket,
                   "**\x18"
                   "B00",
                   30);
}

bool SameFiles(const std::string& a, const std::string& b) {
  return RunShell("cmp -s '" + a + "' '" + b + "'");
}

// One download: sz in the shell, the receiver into dest. MiB/s, or -1 when it failed.
double Download(warden::TSocketBase& socket, const std::string& sz, const std::string& file,
                const std::string& dest, int mib) {
  fs::remove(fs::path(dest) / fs::path(file).filename());
  const auto start = Clock::now();
  if (!StartSz(socket, sz + " " + file)) return -1;
  warden::TZModem receiver(socket, warden::ZVariant::Download);
  receiver.SetDestDir(dest);
  // A download that stops moving for 30 s counts as failed: the link is dropped, which
  // ends the receiver.
  int64_t lastDone = -1;
  auto lastMove = Clock::now();
  receiver.SetStatusProc([&](warden::TProtocol& p, bool, bool) {
    if (p.BytesDone != lastDone) {
      lastDone = p.BytesDone;
      lastMove = Clock::now();
    } else if (SecondsSince(lastMove) > 30) {
      std::fprintf(stderr, "  stalled at %lld of %lld bytes (status %u)\n",
                   static_cast<long long>(p.BytesDone), static_cast<long long>(p.Size), p.Status);
      p.Socket.Connected = false;
    }
  });
  receiver.Receive();
  const double seconds = SecondsSince(start);
  if (receiver.Status != warden::PsOk ||
      !SameFiles(file, (fs::path(dest) / fs::path(file).filename()).string()))
    return -1;
  // The shell's prompt after sz, so the next run starts clean.
  ReadUntil(socket, "$ ", 10);
  return mib / seconds;
}

// One batch over telnet: seconds from typing the command to the prompt after it, or -1.
double Batch(warden::TSocketBase& socket, const std::vector<std::string>& files,
             const std::string& dest) {
  std::string command = "sz -e";
  for (const std::string& f : files) {
    command += " " + f;
    fs::remove(fs::path(dest) / fs::path(f).filename());
  }
  const auto start = Clock::now();
  if (!StartSz(socket, command)) return -1;
  warden::TZModem receiver(socket, warden::ZVariant::Download);
  receiver.SetDestDir(dest);
  receiver.Receive();
  if (receiver.Status != warden::PsOk || !ReadUntil(socket, "$ ", 10)) return -1;
  const double seconds = SecondsSince(start);
  for (const std::string& f : files) {
    if (!SameFiles(f, (fs::path(dest) / fs::path(f).filename()).string())) return -1;
  }
  return seconds;
}

std::string ReadWord(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "zmodem_links: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zmodem_links LIBCL_BUILD_DIR TELNETD_SH [--mib N] [--runs R]\n");
    return 2;
  }
  const std::string libDir = argv[1], telnetdScript = fs::absolute(argv[2]).string();
  int mib = 256, runs = 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mib") mib = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr || chdir(libDir.c_str()) != 0)
      return Fail("no directory " + libDir);
    const bool loaded = warden::LoadCryptlib();
    if (chdir(here) != 0 || !loaded) return Fail("libs/libcl.so did not load from " + libDir);
  }

  warden::test::TSshdServer sshd;
  if (!sshd.Start()) return Fail(sshd.Error());
  warden::test::TTempDir peerDir, shared, sshDest, telnetDest, work;
  std::string port;
  if (!RunShell("bash '" + telnetdScript + "' start '" + peerDir.Path() + "'", &port))
    return Fail("the telnetd peer did not start");
  struct TStopTelnetd {
    std::string Script, Dir;
    ~TStopTelnetd() { RunShell("bash '" + Script + "' stop '" + Dir + "'"); }
  } stopTelnetd{telnetdScript, peerDir.Path()};

  // Random bytes: every value, ZDLE, XON/XOFF and telnet's 255 among them.
  chmod(shared.Path().c_str(), 0755);
  const std::string file = shared / "payload.bin";
  if (!RunShell("head -c " + std::to_string(mib) + "M /dev/urandom >'" + file + "' && chmod 644 '" +
                file + "'"))
    return Fail("cannot make the file");

  warden::TSocketSSL ssh(16384, 16384);
  ssh.SecureWanted = true;
  ssh.SessionType = warden::crypt::SessionSshClient;
  ssh.UserName = warden::test::TSshdServer::User;
  ssh.Password = sshd.Password();
  ssh.HostKeyFile = work / "warden.hosts";
  if (!ssh.Connect("127.0.0.1", sshd.Port(), 600, nullptr)) return Fail("SSH call failed");
  ssh.SendStr("PS1='$ '\r");
  if (!ReadUntil(ssh, "$ ", 10)) return Fail("no SSH prompt");

  warden::TSocket telnet(16384, 16384);
  telnet.TelnetMode = true;
  if (!telnet.Connect("127.0.0.1", std::atoi(port.c_str()), 600, nullptr))
    return Fail("telnet call failed");
  if (!ReadUntil(telnet, "login:", 15)) return Fail("no telnet login prompt");
  telnet.SendStr(ReadWord(peerDir / "user") + "\r");
  if (!ReadUntil(telnet, "assword", 10)) return Fail("no telnet password prompt");
  telnet.SendStr(ReadWord(peerDir / "password") + "\r");
  if (!ReadUntil(telnet, "$ ", 15)) return Fail("no telnet prompt");

  std::vector<double> overSsh, overTelnet;
  for (int run = 0; run < runs; ++run) {
    const bool sshFirst = run % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool viaSsh = (turn == 0) == sshFirst;
      // Debian's telnetd stays in text mode and puts a NUL after every CR it sends: over
      // telnet the sender must escape control characters.
      const double rate = viaSsh ? Download(ssh, "sz", file, sshDest.Slash(), mib)
                                 : Download(telnet, "sz -e", file, telnetDest.Slash(), mib);
      std::fprintf(stderr, "  %s run %d: %.1f MiB/s\n", viaSsh ? "ssh" : "telnet", run + 1, rate);
      if (rate >= 0) (viaSsh ? overSsh : overTelnet).push_back(rate);
    }
  }
  const double s = Median(overSsh), t = Median(overTelnet);
  std::printf(
      "ZModem download of %d MiB typed in the remote shell (ssh: sz, telnet: sz -e), %d run(s) "
      "each, median:\n",
      mib, runs);
  auto line = [&](const char* name, const std::vector<double>& rates, double median) {
    if (static_cast<int>(rates.size()) == runs)
      std::printf("  %-7s %8.1f MiB/s\n", name, median);
    else
      std::printf("  %-7s failed in %d of %d runs\n", name, runs - static_cast<int>(rates.size()),
                  runs);
  };
  line("ssh", overSsh, s);
  line("telnet", overTelnet, t);
  if (s > 0 && t > 0) std::printf("  ssh / telnet = %.2f\n", s / t);

  std::vector<std::string> small;
  for (int i = 0; i < 20; ++i) {
    small.push_back(shared / ("small" + std::to_string(i) + ".bin"));
    if (!RunShell("head -c 4096 /dev/urandom >'" + small.back() + "' && chmod 644 '" +
                  small.back() + "'"))
      return Fail("cannot make the small files");
  }
  std::vector<double> batch;
  int batchFailures = 0;
  for (int run = 0; run < std::max(runs, 5); ++run) {
    const double seconds = Batch(telnet, small, telnetDest.Slash());
    if (seconds < 0) {
      ++batchFailures;
    } else {
      batch.push_back(seconds);
    }
  }
  std::printf("20 files of 4 KiB over telnet (sz -e typed in the shell to the prompt back):\n");
  std::printf("  %.3f s median of %zu runs", Median(batch), batch.size());
  if (batchFailures > 0) std::printf(", %d runs failed", batchFailures);
  std::printf("\n");
  return 0;
}
