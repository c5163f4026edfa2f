// The real program's terminal session under a pseudo-terminal this benchmark owns, with
// the benchmark as the remote system on a loopback port that its phone book dials:
//   - rendering throughput: a BBS-like ANSI stream sent through telnet (every byte 255
//     doubled) until the program has drawn its last screen, with automatic ZModem off
//     and on, next to the emulator's own figure on the same bytes in this process and
//     to `cat` copying the stream to a pty,
//   - CPU use of a session whose remote sends nothing, and of the idle directory.
// The contenders take turns within every round, so machine load weighs on each alike;
// figures are medians over the rounds.
//
//   session_live WARDEN TARPON_SIM [--mib N] [--rounds R] [--idle-seconds S]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bbs_stream.h"
#include "console/console_scrollback.h"
#include "console/term_ansi.h"
#include "live_process.h"

namespace {

using namespace warden::bench;

void OnSignal(int) {
  Interrupted = 1;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "session_live: %s\n", Interrupted ? "interrupted" : what.c_str());
  return 1;
}

// The session reads the socket in blocks of this size.
constexpr size_t SessionBlock = 16384;

std::string TelnetEscape(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 32);
  for (char c : bytes) {
    out += c;
    if (static_cast<unsigned char>(c) == 255) out += c;
  }
  return out;
}

// A screen that ends the stream and shows up on the terminal as plain text once the
// program has drawn everything before it.
std::string EndMarker(int round) {
  return "@@END-OF-STREAM-" + std::to_string(round) + "@@";
}

// The emulator alone on the same bytes, through a console writing to /dev/null with its
// scrollback capture on, as the session has it; `perByte` feeds the bytes one at a time
// as the session does while it watches for a ZModem start.
double EmulatorSeconds(const std::string& stream, bool perByte) {
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  double seconds = 0;
  {
    auto console = std::make_unique<warden::TConsoleScrollback>(true, sink);
    console->ScrollEnabled = true;
    warden::TTermAnsi term(*console);
    const auto start = Clock::now();
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (size_t at = 0; at < stream.size(); at += SessionBlock) {
      const size_t n = std::min(SessionBlock, stream.size() - at);
      if (perByte) {
        for (size_t i = 0; i < n; ++i) term.ProcessChar(bytes[at + i]);
        console->BufFlush();
      } else {
        term.ProcessBuf(bytes + at, static_cast<int32_t>(n));
      }
    }
    console->BufFlush();
    seconds = MsSince(start) / 1000.0;
  }
  close(sink);
  return seconds;
}

// The remote system: a listener on a free loopback port.
class TRemote {
 public:
  bool Open() {
    Listener = TFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!Listener.Valid() ||
        bind(Listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(Listener.Get(), 4) != 0 ||
        getsockname(Listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    Port = ntohs(address.sin_port);
    return true;
  }

  // Waits for the program to call, taking in its output meanwhile.
  bool Answer(TChild& program, int ms) {
    const auto start = Clock::now();
    while (MsSince(start) < ms && !Interrupted) {
      Call = TFd(accept4(Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (Call.Valid()) return true;
      pollfd fds[2] = {{Listener.Get(), POLLIN, 0}, {program.OutFd(), POLLIN, 0}};
      if (poll(fds, 2, 50) > 0 && (fds[1].revents & (POLLIN | POLLHUP)) && !program.Pump(0))
        return false;
    }
    return false;
  }

  // Sends `wire` while taking in the program's output, until `marker` has appeared on
  // its terminal; the seconds from the first byte, or -1.
  double Stream(TChild& program, const std::string& wire, const std::string& marker, int ms) {
    const auto start = Clock::now();
    size_t sent = 0;
    while (MsSince(start) < ms && !Interrupted) {
      if (program.Seen.find(marker, program.Mark) != std::string::npos) {
        program.Mark = program.Seen.size();
        return MsSince(start) / 1000.0;
      }
      pollfd fds[2] = {{program.OutFd(), POLLIN, 0},
                       {Call.Get(), static_cast<short>(sent < wire.size() ? POLLOUT : 0), 0}};
      if (poll(fds, 2, 100) < 0) continue;
      if ((fds[0].revents & (POLLIN | POLLHUP)) && !program.Pump(0)) return -1;
      if (fds[1].revents & POLLOUT) {
        const ssize_t n = send(Call.Get(), wire.data() + sent,
                               std::min<size_t>(wire.size() - sent, 1 << 20), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
      }
      if (fds[1].revents & (POLLERR | POLLHUP)) return -1;
    }
    return -1;
  }

  bool Say(const std::string& bytes) {
    return send(Call.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void HangUp() {
    if (Call.Valid()) shutdown(Call.Get(), SHUT_RDWR);
    Call.Reset();
  }

  int Port = 0;

 private:
  TFd Listener;
  TFd Call;
};

// One program with its BBS directory and phone book, at its directory screen.
struct TCaller {
  std::string Dir;
  bool AutoZmodem = false;
  TChild Program;
};

constexpr const char* DirectoryTitle = "Warden Telnet Directory";
constexpr const char* Terminated = "Connection terminated";

bool Prepare(TCaller& c, const std::string& wardenBin, const std::string& simBin, int port) {
  if (!Run({simBin, "create", c.Dir, "--nodes", "4", "--history-days", "30"}, "")) return false;
  std::ofstream ini(c.Dir + "/warden.ini");
  ini << "[General]\nautosnoop=0\ntransfer_dir=" << c.Dir
      << "/downloads\nauto_zmodem=" << (c.AutoZmodem ? "TRUE" : "FALSE") << "\nid=Bench\n";
  ini.close();
  std::filesystem::create_directory(c.Dir + "/downloads");
  // Entry 4, after the three local logins, is the benchmark's remote system.
  if (!Run({simBin, "phonebook", c.Dir + "/warden.phn", "--port", std::to_string(port), "--name",
            "Benchmark stream"},
           ""))
    return false;
  c.Program.KeepTail = 1 << 16;
  if (!c.Program.StartPty({wardenBin}, c.Dir, false)) return false;
  if (!c.Program.WaitFor("Waiting", 10000)) return false;
  c.Program.Settle(300, 3000);
  c.Program.Mark = c.Program.Seen.size();
  if (!c.Program.Send(" ") || !c.Program.WaitFor(DirectoryTitle, 5000)) return false;
  c.Program.Settle(200, 2000);
  return true;
}

// From the directory (bar on the first entry, as after every call) to entry 4, dialled.
bool Dial(TCaller& c, TRemote& remote) {
  c.Program.Mark = c.Program.Seen.size();
  for (int i = 0; i < 3; ++i) {
    if (!c.Program.Send("\x1b[B")) return false;
    c.Program.Settle(30, 500);
  }
  return c.Program.Send("\r") && remote.Answer(c.Program, 10000);
}

// Hangs up and returns to the directory.
bool EndCall(TCaller& c, TRemote& remote) {
  remote.HangUp();
  if (!c.Program.WaitFor(Terminated, 10000)) return false;
  c.Program.Settle(100, 1000);
  if (!c.Program.Send("\r") || !c.Program.WaitFor(DirectoryTitle, 5000)) return false;
  c.Program.Settle(200, 2000);
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintRate(const char* what, const std::vector<double>& seconds, double mib) {
  std::printf("  %-44s %8.1f MiB/s  (median %.3f s;", what, mib / Median(seconds), Median(seconds));
  for (double s : seconds) std::printf(" %.3f", s);
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Fail("usage: session_live WARDEN TARPON_SIM [--mib N] [--rounds R] [--idle-seconds S]");
  const std::string wardenBin = std::filesystem::absolute(argv[1]).string();
  const std::string simBin = std::filesystem::absolute(argv[2]).string();
  int mib = 64;
  int rounds = 3;
  double idleSeconds = 30;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0)
      idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

  TTempDir temp("warden-session");
  if (temp.Path.empty()) return Fail("cannot make a temporary directory");
  TRemote remote;
  if (!remote.Open()) return Fail("cannot listen on a loopback port");

  const std::string stream = MakeStream(static_cast<size_t>(mib) * 1024 * 1024, true);
  const size_t iacs = static_cast<size_t>(std::count(stream.begin(), stream.end(), '\xff'));
  const std::string wire = TelnetEscape(stream);

  std::vector<std::unique_ptr<TCaller>> callers;
  for (bool autoZmodem : {false, true}) {
    auto c = std::make_unique<TCaller>();
    c->Dir = temp.Path + (autoZmodem ? "/auto" : "/plain");
    c->AutoZmodem = autoZmodem;
    if (!Prepare(*c, wardenBin, simBin, remote.Port))
      return Fail("cannot bring warden to its directory (" + c->Dir + ")");
    callers.push_back(std::move(c));
  }

  // The floor: the same stream copied to a pty of the same size by cat, which draws
  // nothing and leaves the kernel's pty to set the pace.
  const std::string streamFile = temp.Path + "/stream";
  {
    std::ofstream out(streamFile, std::ios::binary);
    out << stream << "\x1b[0m\x1b[2J\x1b[H" << EndMarker(0);
    if (!out) return Fail("cannot write the stream file");
  }

  std::vector<double> emulatorBlock, emulatorBytes, floor, sessions[2];
  for (int round = 1; round <= rounds && !Interrupted; ++round) {
    std::fprintf(stderr, "session_live: round %d of %d...\n", round, rounds);
    emulatorBlock.push_back(EmulatorSeconds(stream, false));
    emulatorBytes.push_back(EmulatorSeconds(stream, true));
    {
      TChild cat;
      cat.KeepTail = 1 << 16;
      const auto start = Clock::now();
      if (!cat.StartPty({"cat", streamFile}, "", true) || !cat.WaitFor(EndMarker(0), 300000))
        return Fail("cat did not copy the stream to a pty");
      floor.push_back(MsSince(start) / 1000.0);
      cat.Stop(5000);
    }
    for (size_t i = 0; i < callers.size(); ++i) {
      TCaller& c = *callers[i];
      if (!Dial(c, remote)) return Fail("the directory did not dial the benchmark's entry");
      const std::string marker = EndMarker(round);
      const double seconds =
          remote.Stream(c.Program, wire + "\x1b[0m\x1b[2J\x1b[H" + marker, marker, 300000);
      if (seconds < 0) return Fail("the stream's end did not reach the terminal");
      sessions[i].push_back(seconds);
      if (!EndCall(c, remote)) return Fail("the session did not end back in the directory");
    }
  }

  // Idle: a session whose remote has drawn one screen and then sends nothing, and then the
  // directory, both of the program as the demo sets it up (automatic ZModem on).
  TCaller& idle = *callers[1];
  if (!Dial(idle, remote) || !remote.Say("\x1b[2J\x1b[HAn idle BBS screen") ||
      !idle.Program.WaitFor("An idle BBS screen", 5000))
    return Fail("the idle session did not start");
  idle.Program.Settle(500, 3000);
  std::fprintf(stderr, "session_live: idle session for %.0f s...\n", idleSeconds);
  const TCpuUse sessionIdle = MeasureIdle({&idle.Program}, idleSeconds)[0];
  if (!EndCall(idle, remote)) return Fail("the idle session did not end");
  idle.Program.Settle(500, 3000);
  std::fprintf(stderr, "session_live: idle directory for %.0f s...\n", idleSeconds);
  const TCpuUse directoryIdle = MeasureIdle({&idle.Program}, idleSeconds)[0];

  int failures = 0;
  for (auto& c : callers) {
    c->Program.Mark = c->Program.Seen.size();
    // Escape leaves the directory for the main screen, and the main screen for the shell.
    if (!c->Program.Send("\x1b") || !c->Program.WaitFor("Waiting", 5000)) ++failures;
    c->Program.Settle(300, 2000);
    if (!c->Program.Send("\x1b") || !c->Program.WaitFor("Warden Shutdown", 5000)) ++failures;
    const int status = c->Program.Stop(5000);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }

  const double size = static_cast<double>(mib);
  std::printf("Terminal session under a pty, remote on a loopback port, %d rounds\n", rounds);
  std::printf("  stream: %d MiB of BBS screens with %zu bytes 255, %.1f MiB on the wire\n", mib,
              iacs, static_cast<double>(wire.size()) / (1024.0 * 1024.0));
  PrintRate("emulator alone, blocks of 16 KiB:", emulatorBlock, size);
  PrintRate("emulator alone, byte by byte + flush:", emulatorBytes, size);
  PrintRate("floor, cat of the stream to a pty:", floor, size);
  PrintRate("session, automatic ZModem off:", sessions[0], size);
  PrintRate("session, automatic ZModem on:", sessions[1], size);
  std::printf("  ratio session/emulator: ZModem off %.2f (to blocks), on %.2f (to byte by byte)\n",
              Median(emulatorBlock) / Median(sessions[0]),
              Median(emulatorBytes) / Median(sessions[1]));
  std::printf("CPU while idle, %.0f s each\n", idleSeconds);
  PrintCpu("warden, session, remote silent:", sessionIdle);
  PrintCpu("warden, directory:", directoryIdle);
  if (failures > 0) return Fail("warden did not end cleanly with exit code 0");
  return 0;
}
