#pragma once
// What the live benchmarks share: programs run on a pseudo-terminal or on pipes with
// their output taken in as it comes, the CPU the kernel counts for a process, and a
// private temporary directory.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace warden::bench {

// Set by a benchmark's signal handler: every wait then gives up and the run unwinds
// through its destructors.
inline volatile sig_atomic_t Interrupted = 0;

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
  explicit TTempDir(const std::string& prefix = "warden-live") {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(name.data()) != nullptr) Path = name;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string Path;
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
    char buffer[65536];
    const ssize_t n = read(Out.Get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    Seen.append(buffer, static_cast<size_t>(n));
    if (KeepTail > 0 && Seen.size() > 2 * KeepTail) {
      // Only the end is looked at: a long stream of output is not kept whole.
      const size_t cut = Seen.size() - KeepTail;
      Seen.erase(0, cut);
      Mark = Mark > cut ? Mark - cut : 0;
    }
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

  // The descriptor the program's output arrives on, for a wait on it beside others.
  int OutFd() const { return Out.Get(); }

  pid_t Pid = -1;
  std::string Seen;
  size_t Mark = 0;
  // When not 0, Seen keeps about this many of the last bytes only.
  size_t KeepTail = 0;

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

inline TCpu ReadCpu(pid_t pid) {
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

inline TCpuUse CpuBetween(const TCpu& a, const TCpu& b, double seconds) {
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
inline std::vector<TCpuUse> MeasureIdle(const std::vector<TChild*>& children, double seconds) {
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

inline double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

inline bool Run(const std::vector<std::string>& argv, const std::string& dir) {
  TChild child;
  if (!child.StartPiped(argv, dir)) return false;
  return child.Stop(60000) == 0;
}

inline void PrintCpu(const char* what, const TCpuUse& use) {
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

}  // namespace warden::bench
