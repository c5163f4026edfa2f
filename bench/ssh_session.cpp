// The real program's terminal session over SSH next to the same over telnet, each in a
// Warden of its own on a pseudo-terminal this benchmark owns, against a private loopback
// sshd and the telnetd peer:
//   - rendering throughput: `cat` of an ANSI stream in the remote shell until its end
//     marker is on Warden's terminal, MiB/s, runs alternating between the two, medians;
//   - idle CPU of each session over the same quiet stretch (the SSH one must stay under
//     0.1 % of a core: its library reads never wait, so a loop around them must not spin).
//
//   ssh_session WARDEN LIBCL TELNETD_SH [--mib N] [--runs R] [--idle-seconds S]
//
// Needs root (sshd and telnetd run test accounts).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "sshd_fixture.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Warden on a pseudo-terminal of 80 x 25, its output taken in as it comes.
class TWarden {
 public:
  ~TWarden() { Stop(); }

  bool Start(const std::string& binary, const std::string& dir) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      unsetenv("tarponbbs");
      setenv("TERM", "xterm", 1);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    Pid = pid;
    Fd = master;
    return true;
  }

  bool Send(const std::string& bytes) {
    return write(Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Takes in output for at most ms; false once it has ended.
  bool Pump(int ms) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, std::max(ms, 0)) <= 0) return true;
    char block[65536];
    const ssize_t n = read(Fd, block, sizeof block);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) Strip(static_cast<unsigned char>(block[i]));
    Total += static_cast<size_t>(n);
    // Only the tail is searched; the rest is dropped so a long stream costs no memory.
    if (Seen.size() > (1u << 20)) Seen.erase(0, Seen.size() - 4096);
    return true;
  }

  // Waits until text has been written since the last wait.
  bool WaitFor(const std::string& text, int ms) {
    const auto start = Clock::now();
    for (;;) {
      if (Seen.find(text) != std::string::npos) {
        Seen.clear();
        return true;
      }
      const int left = ms - static_cast<int>(MsSince(start));
      if (left <= 0 || !Pump(std::min(left, 50))) return false;
    }
  }

  void Settle(int quietMs) {
    size_t before = Total;
    auto quiet = Clock::now();
    while (MsSince(quiet) < quietMs) {
      if (!Pump(10)) return;
      if (Total != before) {
        before = Total;
        quiet = Clock::now();
      }
    }
    Seen.clear();
  }

  void Stop() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 150 && waitpid(Pid, &status, WNOHANG) == 0; ++i) Pump(20);
    if (waitpid(Pid, &status, WNOHANG) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
    }
    close(Fd);
    Pid = -1;
  }

  pid_t Pid = -1;
  int Fd = -1;
  std::string Seen;  // the text written, without escape sequences
  size_t Total = 0;

 private:
  // Drops escape sequences (CSI, OSC, two-byte ones), so that text drawn in several
  // colours reads as one run.
  void Strip(unsigned char c) {
    switch (State) {
      case 0:
        if (c == 0x1b)
          State = 1;
        else
          Seen += static_cast<char>(c);
        break;
      case 1:
        State = c == '[' ? 2 : c == ']' ? 3 : (c == '(' || c == ')') ? 4 : 0;
        break;
      case 2:
        if (c >= 0x40 && c <= 0x7e) State = 0;
        break;
      case 3:
        if (c == 0x07) State = 0;
        if (c == 0x1b) State = 1;
        break;
      default:
        State = 0;
        break;
    }
  }
  int State = 0;
};

struct TCpu {
  long long RuntimeNs = -1;
  long long Voluntary = 0;
};

TCpu ReadCpu(pid_t pid) {
  TCpu cpu;
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  std::ifstream sched(base + "schedstat");
  sched >> cpu.RuntimeNs;
  std::ifstream status(base + "status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      cpu.Voluntary = std::stoll(line.substr(line.find(':') + 1));
  return cpu;
}

// A BBS-like stream: coloured lines of text, cursor moves and clears, CR LF.
std::string MakeStream(size_t bytes) {
  std::mt19937 random(7);
  std::string out;
  const char* words[] = {"Welcome", "to",   "the",    "board", "files",  "messages", "door",
                         "sysop",   "node", "caller", "ANSI",  "upload", "download"};
  while (out.size() < bytes) {
    out += "\x1b[" + std::to_string(30 + random() % 8) + ";" + std::to_string(40 + random() % 8) +
           (random() % 2 ? ";1m" : "m");
    std::string line;
    while (line.size() < 70) line += std::string(words[random() % 13]) + " ";
    out += line + "\x1b[0m\x1b[K\r\n";
    if (random() % 40 == 0) out += "\x1b[10;5H\x1b[2J";
  }
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

std::string ReadWord(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

struct TSide {
  const char* Name;
  TWarden Warden;
  std::vector<double> MiBs;
  double IdlePercent = -1;
  double WakeupsPerSecond = -1;
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "ssh_session: %s\n", why.c_str());
  return 1;
}

// A BBS directory Warden starts in, with the SSH library and a phone book of one entry.
bool MakeBbs(const warden::test::TTempDir& dir, const std::string& libcl,
             const std::string& entry) {
  warden::test::BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = 2;
  setup.Utf8Console = 1;
  std::error_code error;
  fs::create_directories(dir / "data", error);
  fs::create_directories(dir / "libs", error);
  fs::copy_file(libcl, dir / "libs/libcl.so", fs::copy_options::overwrite_existing, error);
  return !error &&
         warden::test::WriteBbsConfig(dir / "tarpon.dat", warden::test::MakeBbsConfig(setup)) &&
         WriteFile(dir / "warden.phn", entry, 0600);
}

std::string Entry(const char* name, int port, int protocol, const std::string& user,
                  const std::string& password) {
  return std::string("[1]\n\tname=") + name +
         "\n\taddress=127.0.0.1\n\tport=" + std::to_string(port) +
         "\n\tproto=" + std::to_string(protocol) + "\n\tiptype=0\n\tuser=" + user +
         "\n\tpass=" + password + "\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: ssh_session WARDEN LIBCL TELNETD_SH [--mib N] [--runs R] "
                 "[--idle-seconds S]\n");
    return 2;
  }
  // Absolute, since Warden runs in the BBS directories.
  const std::string warden = fs::absolute(argv[1]).string(), libcl = fs::absolute(argv[2]).string(),
                    telnetdScript = fs::absolute(argv[3]).string();
  int mib = 8, runs = 5, idleSeconds = 30;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--mib") mib = std::max(1, value);
    if (flag == "--runs") runs = std::max(1, value);
    if (flag == "--idle-seconds") idleSeconds = std::max(1, value);
  }
  signal(SIGPIPE, SIG_IGN);

  warden::test::TSshdServer sshd;
  if (!sshd.Start()) return Fail(sshd.Error());
  warden::test::TTempDir peerDir, sshBbs, telnetBbs, shared;
  chmod(shared.Path().c_str(), 0755);
  std::string port;
  if (!warden::test::RunShell("bash '" + telnetdScript + "' start '" + peerDir.Path() + "'", &port))
    return Fail("the telnetd peer did not start");
  struct TStopTelnetd {
    std::string Script, Dir;
    ~TStopTelnetd() { warden::test::RunShell("bash '" + Script + "' stop '" + Dir + "'"); }
  } stopTelnetd{telnetdScript, peerDir.Path()};

  const std::string stream = MakeStream(static_cast<size_t>(mib) << 20);
  const std::string streamFile = shared / "stream.ans";
  if (!WriteFile(streamFile, stream)) return Fail("cannot write the stream");

  if (!MakeBbs(sshBbs, libcl,
               Entry("SSH", sshd.Port(), 3, warden::test::TSshdServer::User, sshd.Password())) ||
      !MakeBbs(telnetBbs, libcl,
               Entry("Telnet", std::atoi(port.c_str()), 1, ReadWord(peerDir / "user"),
                     ReadWord(peerDir / "password"))))
    return Fail("cannot make the BBS directories");

  TSide ssh{"ssh", {}, {}}, telnet{"telnet", {}, {}};
  // Both are called, logged in and given a plain prompt before anything is measured.
  auto call = [&](TSide& side, const std::string& dir) {
    if (!side.Warden.Start(warden, dir)) return false;
    if (!side.Warden.WaitFor("ESC/Quit", 10000)) {
      std::fprintf(stderr, "%s: no main screen (%zu bytes)\n", side.Name, side.Warden.Total);
      return false;
    }
    side.Warden.Send(" ");
    if (!side.Warden.WaitFor("Warden Telnet Directory", 10000)) return false;
    side.Warden.Settle(300);
    side.Warden.Send("\r");
    return true;
  };
  if (!call(ssh, sshBbs.Path()) || !ssh.Warden.WaitFor("@", 20000))
    return Fail("the SSH call did not reach the shell; the screen had:\n" + ssh.Warden.Seen);
  if (!call(telnet, telnetBbs.Path()) || !telnet.Warden.WaitFor("login:", 20000))
    return Fail("the telnet call did not reach the login; the screen had:\n" + telnet.Warden.Seen);
  telnet.Warden.Send(ReadWord(peerDir / "user") + "\r");
  if (!telnet.Warden.WaitFor("assword", 10000)) return Fail("no telnet password prompt");
  telnet.Warden.Send(ReadWord(peerDir / "password") + "\r");
  for (TSide* side : {&ssh, &telnet}) {
    side->Warden.Settle(500);
    side->Warden.Send("PS1='$ '; stty -echo; echo RE''ADY\r");
    if (!side->Warden.WaitFor("READY", 10000)) return Fail(std::string(side->Name) + " shell");
    side->Warden.Settle(300);
  }

  const std::string command = "cat " + streamFile + "; echo; echo DO''NE\r";
  for (int run = 0; run < runs; ++run) {
    // Alternating, so that load on the machine weighs on both alike.
    for (TSide* side :
         (run % 2 == 0) ? std::vector<TSide*>{&ssh, &telnet} : std::vector<TSide*>{&telnet, &ssh}) {
      const auto start = Clock::now();
      side->Warden.Send(command);
      if (!side->Warden.WaitFor("DONE", 300000)) return Fail(std::string(side->Name) + " cat");
      side->MiBs.push_back(static_cast<double>(mib) / (MsSince(start) / 1000.0));
      side->Warden.Settle(200);
    }
  }

  // The quiet stretch, both sessions at once: nothing arrives, nothing is typed.
  const TCpu sshBefore = ReadCpu(ssh.Warden.Pid), telnetBefore = ReadCpu(telnet.Warden.Pid);
  const auto idleStart = Clock::now();
  while (MsSince(idleStart) < idleSeconds * 1000.0) {
    ssh.Warden.Pump(50);
    telnet.Warden.Pump(50);
  }
  const double seconds = MsSince(idleStart) / 1000.0;
  const TCpu sshAfter = ReadCpu(ssh.Warden.Pid), telnetAfter = ReadCpu(telnet.Warden.Pid);
  auto idle = [&](TSide& side, const TCpu& a, const TCpu& b) {
    side.IdlePercent = 100.0 * static_cast<double>(b.RuntimeNs - a.RuntimeNs) / 1e9 / seconds;
    side.WakeupsPerSecond = static_cast<double>(b.Voluntary - a.Voluntary) / seconds;
  };
  idle(ssh, sshBefore, sshAfter);
  idle(telnet, telnetBefore, telnetAfter);

  const double sshMedian = Median(ssh.MiBs), telnetMedian = Median(telnet.MiBs);
  std::printf("session rendering, %d MiB ANSI stream, %d runs each, median:\n", mib, runs);
  std::printf("  ssh     %8.1f MiB/s\n", sshMedian);
  std::printf("  telnet  %8.1f MiB/s\n", telnetMedian);
  std::printf("  ssh / telnet = %.2f\n", telnetMedian > 0 ? sshMedian / telnetMedian : 0.0);
  std::printf("idle session over %.0f s (goal for ssh: at most 0.1 %% of one core):\n", seconds);
  std::printf("  ssh     %6.3f %% of a core, %5.1f wake-ups/s  %s\n", ssh.IdlePercent,
              ssh.WakeupsPerSecond, ssh.IdlePercent <= 0.1 ? "ok" : "OVER THE GOAL");
  std::printf("  telnet  %6.3f %% of a core, %5.1f wake-ups/s\n", telnet.IdlePercent,
              telnet.WakeupsPerSecond);
  return 0;
}
