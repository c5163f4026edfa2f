// The real program under a pseudo-terminal this benchmark owns, with the benchmark
// playing one BBS node:
//   - CPU use while the main screen sits idle (and, beside it, the BBS stand-in's),
//   - snoop latency: from a byte written into the node's snoop FIFO until the program
//     has written it to its terminal, next to `cat` copying a FIFO to a pty (the floor
//     the kernel sets for the same path),
//   - CPU use during a snoop of a node that sends nothing.
//
//   warden_live WARDEN TARPON_SIM [--samples N] [--idle-seconds S]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/records.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The snoop FIFO's name is shared by the whole machine; an interrupted run removes it at
// once, then every wait gives up and the run unwinds through its destructors.
char SharedFifo[64] = "";
volatile sig_atomic_t Interrupted = 0;

void OnSignal(int) {
  if (SharedFifo[0] != 0) unlink(SharedFifo);
  Interrupted = 1;
}

// An owned descriptor.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& other) noexcept : Fd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      Reset();
      Fd = other.Release();
    }
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return Fd; }
  bool Valid() const { return Fd >= 0; }
  int Release() {
    const int fd = Fd;
    Fd = -1;
    return fd;
  }
  void Reset() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }

 private:
  int Fd = -1;
};

// A directory of this run's own under /tmp, removed with everything in it at the end.
class TTempDir {
 public:
  TTempDir() {
    char name[] = "/tmp/warden-live-XXXXXX";
    if (mkdtemp(name) != nullptr) Path = name;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string Path;
};

// A FIFO this run made; removed when done with.
class TFifo {
 public:
  TFifo() = default;
  ~TFifo() { Remove(); }
  TFifo(const TFifo&) = delete;
  TFifo& operator=(const TFifo&) = delete;

  // Makes the FIFO (refusing a name already taken) and opens it for reading and
  // writing, so the open never waits and writes never fail for want of a reader.
  bool Make(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    Path = path;
    Fd = TFd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return Fd.Valid();
  }
  void Remove() {
    Fd.Reset();
    if (!Path.empty()) unlink(Path.c_str());
    Path.clear();
  }
  bool Write(std::string_view bytes) const {
    return write(Fd.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  std::string Path;
  TFd Fd;
};

// A program run by the benchmark, its output collected as it comes.
class TChild {
 public:
  TChild() = default;
  ~TChild() { Stop(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // On a new pseudo-terminal of 80 x 25; `raw` sets the terminal raw from the start
  // (a program that does not do it itself).
  bool StartPty(const std::vector<std::string>& argv, const std::string& dir, bool raw) {
    std::vector<char*> args = Args(argv);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    termios mode{};
    cfmakeraw(&mode);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, raw ? &mode : nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) Exec(args, dir);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    Pid = pid;
    Out = TFd(master);
    In = TFd(dup(master));
    return In.Valid();
  }

  // With pipes for standard input and output.
  bool StartPiped(const std::vector<std::string>& argv, const std::string& dir) {
    std::vector<char*> args = Args(argv);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      Exec(args, dir);
    }
    close(toChild[0]);
    close(fromChild[1]);
    In = TFd(toChild[1]);
    Out = TFd(fromChild[0]);
    if (pid < 0) return false;
    Pid = pid;
    return true;
  }

  bool Send(std::string_view bytes) {
    return write(In.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Takes in what the program wrote, waiting at most `ms` for it. False once its output
  // has ended.
  bool Pump(int ms) {
    if (Interrupted) return false;
    pollfd p{Out.Get(), POLLIN, 0};
    if (poll(&p, 1, std::max(ms, 0)) <= 0) return true;
    char buffer[8192];
    const ssize_t n = read(Out.Get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    Seen.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // Waits until `text` appears in the output after Mark; Mark then moves past it.
  bool WaitFor(const std::string& text, int ms) {
    const auto start = Clock::now();
    for (;;) {
      const size_t at = Seen.find(text, Mark);
      if (at != std::string::npos) {
        Mark = at + text.size();
        return true;
      }
      const int left = ms - static_cast<int>(MsSince(start));
      if (left <= 0 || !Pump(std::min(left, 50))) return false;
    }
  }

  // Takes in output until the program has been silent for `quietMs`.
  void Settle(int quietMs, int limitMs) {
    const auto start = Clock::now();
    size_t before = Seen.size();
    auto quietSince = Clock::now();
    while (MsSince(start) < limitMs && MsSince(quietSince) < quietMs) {
      if (!Pump(10)) return;
      if (Seen.size() != before) {
        before = Seen.size();
        quietSince = Clock::now();
      }
    }
  }

  // Waits up to `ms` for the program to end by itself; then ends it. Its exit status.
  int Stop(int ms = 0) {
    if (Pid <= 0) return Status;
    const auto start = Clock::now();
    bool ended = false;
    while (!(ended = Reap()) && MsSince(start) < ms) {
      if (Out.Valid() && !Pump(20)) Out.Reset();
      if (!Out.Valid()) poll(nullptr, 0, 20);
    }
    if (!ended) {
      kill(Pid, SIGTERM);
      const auto signalled = Clock::now();
      while (!(ended = Reap()) && MsSince(signalled) < 3000) poll(nullptr, 0, 20);
      if (!ended) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
      }
    }
    Pid = -1;
    In.Reset();
    Out.Reset();
    return Status;
  }

  pid_t Pid = -1;
  std::string Seen;
  size_t Mark = 0;

 private:
  static std::vector<char*> Args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
  }
  [[noreturn]] static void Exec(const std::vector<char*>& args, const std::string& dir) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("tarponbbs");
    setenv("TERM", "xterm", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  bool Reap() {
    const pid_t r = waitpid(Pid, &Status, WNOHANG);
    return r == Pid || r < 0;
  }

  TFd In, Out;
  int Status = 0;
};

// What the kernel has counted for a process so far.
struct TCpu {
  long long Ticks = 0;       // utime + stime, in clock ticks
  long long RuntimeNs = -1;  // time on a CPU, in nanoseconds, where the kernel keeps it
  long long Voluntary = 0;   // sleeps it went into itself: its wake-ups
  bool Valid = false;
};

TCpu ReadCpu(pid_t pid) {
  TCpu cpu;
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  std::ifstream stat(base + "stat");
  std::string line;
  if (!std::getline(stat, line)) return cpu;
  // The command name in parentheses may hold blanks; the fields follow the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return cpu;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  std::vector<std::string> after;
  while (fields >> field) after.push_back(field);
  // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
  if (after.size() < 13) return cpu;
  cpu.Ticks = std::stoll(after[11]) + std::stoll(after[12]);
  std::ifstream sched(base + "schedstat");
  long long runtime = 0;
  if (sched >> runtime) cpu.RuntimeNs = runtime;
  std::ifstream status(base + "status");
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      cpu.Voluntary = std::stoll(line.substr(line.find(':') + 1));
  cpu.Valid = true;
  return cpu;
}

struct TCpuUse {
  long long Ticks = -1;        // utime + stime gained
  double TickPercent = -1;     // from utime + stime
  double RuntimePercent = -1;  // from the scheduler's nanoseconds
  double WakeupsPerSecond = -1;
};

TCpuUse CpuBetween(const TCpu& a, const TCpu& b, double seconds) {
  TCpuUse use;
  if (!a.Valid || !b.Valid || seconds <= 0) return use;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  use.Ticks = b.Ticks - a.Ticks;
  use.TickPercent = 100.0 * static_cast<double>(use.Ticks) / tick / seconds;
  if (a.RuntimeNs >= 0 && b.RuntimeNs >= 0)
    use.RuntimePercent = 100.0 * static_cast<double>(b.RuntimeNs - a.RuntimeNs) / 1e9 / seconds;
  use.WakeupsPerSecond = static_cast<double>(b.Voluntary - a.Voluntary) / seconds;
  return use;
}

// Lets `seconds` pass while the programs sit idle, taking in their output so they never
// block on it, and returns the CPU each used meanwhile.
std::vector<TCpuUse> MeasureIdle(const std::vector<TChild*>& children, double seconds) {
  std::vector<TCpu> before;
  for (TChild* c : children) before.push_back(ReadCpu(c->Pid));
  const auto start = Clock::now();
  while (MsSince(start) < seconds * 1000.0 && !Interrupted)
    for (TChild* c : children) c->Pump(children.size() == 1 ? 100 : 50);
  const double elapsed = MsSince(start) / 1000.0;
  std::vector<TCpuUse> uses;
  for (size_t i = 0; i < children.size(); ++i)
    uses.push_back(CpuBetween(before[i], ReadCpu(children[i]->Pid), elapsed));
  return uses;
}

struct TLatency {
  std::vector<double> Us;  // sorted
  int Lost = 0;
};

// A way from a FIFO to a terminal: what is written into the one and read off the other.
struct TPath {
  TChild* Reader;
  const TFifo* Fifo;
};

// One sample: a marker written into the FIFO, timed until it is seen on the terminal.
void Sample(const TPath& path, int i, int pauseMs, TLatency& result) {
  TChild& reader = *path.Reader;
  reader.Settle(pauseMs, 200);
  reader.Mark = reader.Seen.size();
  char marker[32];
  std::snprintf(marker, sizeof marker, "~L%05dQ~", i);
  const std::string line = std::string(marker) + "\r\n";
  const auto start = Clock::now();
  if (!path.Fifo->Write(line)) {
    ++result.Lost;
    return;
  }
  bool seen = false;
  while (!seen && MsSince(start) < 2000) {
    seen = reader.Seen.find(marker, reader.Mark) != std::string::npos;
    if (!seen && !reader.Pump(5)) break;
  }
  if (seen)
    result.Us.push_back(MsSince(start) * 1000.0);
  else
    ++result.Lost;
}

// Samples the paths in turn, so that whatever else the machine is doing weighs on each
// of them alike. The pauses between samples vary so that the samples fall on every phase
// of a reader's wait.
std::vector<TLatency> MeasureLatency(const std::vector<TPath>& paths, int samples) {
  std::vector<TLatency> results(paths.size());
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(2, 15);
  for (int i = 0; i < samples && !Interrupted; ++i)
    for (size_t p = 0; p < paths.size(); ++p) Sample(paths[p], i, pause(random), results[p]);
  for (TLatency& r : results) std::sort(r.Us.begin(), r.Us.end());
  return results;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

// Waits for the program's message of type `code` in the node's queue file, then empties
// the queue as a node does.
bool WaitForMessage(TChild& watcher, const std::string& queue, uint8_t code, int ms) {
  const auto start = Clock::now();
  while (MsSince(start) < ms) {
    std::ifstream file(queue, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + warden::NodeMessage::Size <= bytes.size();
         at += warden::NodeMessage::Size)
      if (static_cast<uint8_t>(bytes[at + warden::NodeMessage::OffType]) == code) {
        if (truncate(queue.c_str(), 0) != 0) return false;
        return true;
      }
    // The node checks its queue between its own work; so does this one, between reads of
    // the program's output.
    watcher.Pump(5);
  }
  return false;
}

bool WriteStatus(const std::string& file, const std::string& user) {
  warden::NodeStatus status;
  status.SetActive(true);
  status.SetUserName(user);
  status.SetAction("Reading messages");
  status.SetAvailable(true);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(status.Bytes.data()), warden::NodeStatus::Size);
  return static_cast<bool>(out);
}

bool ReadConfig(const std::string& file, warden::BbsConfig& config) {
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(config.Bytes.data()), warden::BbsConfig::Size);
  return in.gcount() == warden::BbsConfig::Size;
}

bool Run(const std::vector<std::string>& argv, const std::string& dir) {
  TChild child;
  if (!child.StartPiped(argv, dir)) return false;
  return child.Stop(60000) == 0;
}

void PrintCpu(const char* what, const TCpuUse& use) {
  if (use.TickPercent < 0) {
    std::printf("  %-38s could not be read\n", what);
    return;
  }
  // Over an idle half minute utime+stime may not gain a single tick, so the scheduler's
  // own count, in nanoseconds, comes first where the kernel has it.
  if (use.RuntimePercent >= 0)
    std::printf("  %-38s %8.4f %% of one core,", what, use.RuntimePercent);
  else
    std::printf("  %-38s", what);
  std::printf(" utime+stime %lld ticks = %.3f %%, %.1f wake-ups/s\n", use.Ticks, use.TickPercent,
              use.WakeupsPerSecond);
}

void PrintLatency(const char* what, const TLatency& l) {
  if (l.Us.empty()) {
    std::printf("  %-40s no sample arrived (%d lost)\n", what, l.Lost);
    return;
  }
  std::printf("  %-40s median %7.1f us  p99 %7.1f us  max %8.1f us  (%zu samples, %d lost)\n", what,
              Percentile(l.Us, 50), Percentile(l.Us, 99), l.Us.back(), l.Us.size(), l.Lost);
}

// A node number whose snoop FIFO is free on this machine, high enough to keep out of
// the way of tests that snoop the low ones.
int FreeNode() {
  for (int n = 239; n >= 200; --n) {
    struct stat info {};
    if (lstat(warden::SnoopPipeName(n).c_str(), &info) != 0) return n;
  }
  return -1;
}

int Fail(const char* what) {
  std::fprintf(stderr, "warden_live: %s\n", Interrupted ? "interrupted" : what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Fail("usage: warden_live WARDEN TARPON_SIM [--samples N] [--idle-seconds S]");
  const std::string wardenBin = std::filesystem::absolute(argv[1]).string();
  const std::string simBin = std::filesystem::absolute(argv[2]).string();
  int samples = 400;
  double idleSeconds = 30;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(10, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0)
      idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // No SA_RESTART: a wait in progress returns at once.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

  TTempDir temp;
  if (temp.Path.empty()) return Fail("cannot make a temporary directory");
  const int node = FreeNode();
  if (node < 0) return Fail("no free snoop FIFO name between /tmp/tarpon_200 and _239");

  // The BBS the program watches: `node` nodes, the last one played by this benchmark.
  const std::string bbs = temp.Path + "/bbs";
  if (!Run({simBin, "create", bbs, "--nodes", std::to_string(node)}, ""))
    return Fail("tarpon_sim create failed");
  warden::BbsConfig config;
  if (!ReadConfig(bbs + "/tarpon.dat", config)) return Fail("cannot read the new tarpon.dat");
  const std::string user = "Bench Caller";
  if (!WriteStatus(warden::NodeStatusFile(config.DataPath(), node), user))
    return Fail("cannot write the node's status file");
  const std::string queue = warden::NodeQueueFile(config.SystemPath(), node);

  // A second BBS for the stand-in, with a few callers on, idling beside the program.
  const std::string simBbs = temp.Path + "/sim";
  if (!Run({simBin, "create", simBbs, "--nodes", "8"}, "")) return Fail("tarpon_sim create failed");
  TChild sim;
  if (!sim.StartPiped({simBin, "run", simBbs, "--pipe-prefix", temp.Path + "/tarpon_"}, ""))
    return Fail("cannot start tarpon_sim");
  if (!sim.WaitFor("ready 8 nodes", 10000)) return Fail("tarpon_sim did not get ready");
  for (const char* logon : {"logon 1 Alice\n", "logon 2 Bob\n", "logon 3 Carol\n"})
    if (!sim.Send(logon) || !sim.WaitFor("ok", 5000)) return Fail("tarpon_sim refused a logon");

  TChild warden;
  if (!warden.StartPty({wardenBin}, bbs, false)) return Fail("cannot start warden on a pty");
  const auto started = Clock::now();
  // Node 1's row says "Waiting" once the main screen is drawn.
  if (!warden.WaitFor("Waiting", 10000)) return Fail("the main screen did not appear");
  const double startupMs = MsSince(started);
  warden.Settle(300, 3000);

  std::fprintf(stderr, "warden_live: main screen idle for %.0f s...\n", idleSeconds);
  const std::vector<TCpuUse> mainIdle = MeasureIdle({&warden, &sim}, idleSeconds);

  // End selects the last node, Enter opens its command list, S starts the snoop.
  warden.Mark = warden.Seen.size();
  if (!warden.Send("\x1b[F") || !warden.WaitFor(user, 5000))
    return Fail("End did not select the benchmark's node");
  warden.Settle(100, 1000);
  warden.Mark = warden.Seen.size();
  if (!warden.Send("\r") || !warden.WaitFor("Kill Ghost", 5000))
    return Fail("Enter did not open the command list");
  warden.Settle(100, 1000);
  if (!warden.Send("S")) return Fail("cannot send S");
  if (!WaitForMessage(warden, queue, warden::SnoopStart, 5000))
    return Fail("no SnoopStart reached the node's queue");
  TFifo fifo;
  const std::string fifoName = warden::SnoopPipeName(node);
  if (fifoName.size() >= sizeof SharedFifo) return Fail("snoop FIFO name too long");
  if (!fifo.Make(fifoName)) return Fail("cannot make the snoop FIFO");
  std::memcpy(SharedFifo, fifoName.c_str(), fifoName.size() + 1);
  if (!warden.WaitFor("ALT (C)hat (K)ick e(X)it", 8000))
    return Fail("the snoop session did not start");
  warden.Settle(300, 3000);

  // The floor: the same FIFO-to-terminal path with nothing in between but `cat`.
  TFifo floorFifo;
  if (!floorFifo.Make(temp.Path + "/floor")) return Fail("cannot make the floor FIFO");
  TChild cat;
  if (!cat.StartPty({"cat", floorFifo.Path}, "", true)) return Fail("cannot start cat");
  cat.Settle(200, 1000);

  std::fprintf(stderr, "warden_live: %d snoop samples...\n", samples);
  const std::vector<TLatency> latency =
      MeasureLatency({{&warden, &fifo}, {&cat, &floorFifo}}, samples);
  const TLatency& snoop = latency[0];
  const TLatency& floor = latency[1];
  cat.Stop();

  std::fprintf(stderr, "warden_live: idle snoop for %.0f s...\n", idleSeconds);
  const std::vector<TCpuUse> snoopIdle = MeasureIdle({&warden}, idleSeconds);

  warden.Mark = warden.Seen.size();
  if (!warden.Send("\x1b") || !WaitForMessage(warden, queue, warden::SnoopEnd, 5000))
    return Fail("Escape did not end the snoop");
  SharedFifo[0] = 0;
  fifo.Remove();
  if (!warden.WaitFor(user, 8000)) return Fail("the main screen did not come back");
  warden.Settle(300, 3000);
  warden.Mark = warden.Seen.size();
  if (!warden.Send("\x1b") || !warden.WaitFor("Warden Shutdown", 5000))
    return Fail("Escape did not end the program");
  const int wardenStatus = warden.Stop(5000);
  sim.Send("quit\n");
  sim.Stop(5000);

  std::printf("Warden under a pty, node %d of %d played by the benchmark\n", node, node);
  std::printf("  start-up to main screen: %.0f ms\n", startupMs);
  std::printf("Snoop latency, FIFO write to bytes on the terminal\n");
  PrintLatency("warden snoop:", snoop);
  PrintLatency("floor, cat FIFO > pty:", floor);
  if (!snoop.Us.empty() && !floor.Us.empty())
    std::printf("  ratio warden/floor: median %.2f, p99 %.2f\n",
                Percentile(snoop.Us, 50) / Percentile(floor.Us, 50),
                Percentile(snoop.Us, 99) / Percentile(floor.Us, 99));
  std::printf("CPU while idle, %.0f s each\n", idleSeconds);
  PrintCpu("warden, main screen:", mainIdle[0]);
  PrintCpu("warden, snoop of a silent node:", snoopIdle[0]);
  PrintCpu("tarpon_sim, scripted, 3 callers on:", mainIdle[1]);

  if (!WIFEXITED(wardenStatus) || WEXITSTATUS(wardenStatus) != 0)
    return Fail("warden did not end with exit code 0");
  if (snoop.Lost > samples / 20) return Fail("more than 5 % of the snoop samples were lost");
  return 0;
}
