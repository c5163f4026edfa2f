// Throughput of the ANSI emulator, on a generated stream that imitates BBS screens
// (colour changes, cursor moves, code page 437 block art, text lines, clears) or on a
// stream read from a file:
// - drawing through a console whose output goes to /dev/null, next to libvterm's screen
//   layer on the same stream, alternately, medians and their ratio;
// - drawing into a real pseudo-terminal whose other end a reader drains, next to `cat`
//   copying the same stream into the same kind of pty: the snoop's real path.
//
//   ansi_throughput [MiB] [--host-stream] [--stream FILE] [--runs N] [--only-warden]
//     MiB        size of the generated stream (64 by default)
//     --host-stream  generates what a Linux shell session sends instead of BBS screens
//     --stream   the stream to draw, instead of the generated one
//     --runs     runs of each contender (5 by default)
//     --only-warden  one run of the emulator to /dev/null and nothing else (for callgrind)
//     --write-stream FILE  writes the stream to FILE and stops
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bbs_stream.h"
#include "console/console_scrollback.h"
#include "console/term_ansi.h"

#ifdef WARDEN_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

using warden::bench::MakeHostStream;
using warden::bench::MakeStream;

using Clock = std::chrono::steady_clock;

// Blocks of the size the snoop loop reads from its pipe.
constexpr size_t Block = 4096;
// As in a snoop, the node's screen takes the lines above the status line: the window
// Warden draws in, and the screen libvterm keeps.
constexpr int SnoopLines = 24;

template <typename Feed>
double SecondsFor(const std::string& stream, Feed feed) {
  const auto start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += Block)
    feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(Block, stream.size() - at));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The emulator drawing the stream through a console on `sink`.
double WardenSecondsOn(const std::string& stream, int sink, bool scrollback) {
  auto console = std::make_unique<warden::TConsoleScrollback>(true, sink);
  console->ScrollEnabled = scrollback;
  console->SetWindow(1, 1, 80, SnoopLines, true);
  warden::TTermAnsi term(*console);
  return SecondsFor(stream, [&](const uint8_t* data, size_t n) {
    term.ProcessBuf(data, static_cast<int32_t>(n));
  });
}

double WardenSeconds(const std::string& stream, bool scrollback) {
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const double seconds = WardenSecondsOn(stream, sink, scrollback);
  close(sink);
  return seconds;
}

#ifdef WARDEN_HAVE_VTERM
double VtermSeconds(const std::string& stream) {
  VTerm* vt = vterm_new(SnoopLines, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  // The terminal's answers (cursor reports) are read and dropped, as a session would send
  // them on.
  vterm_output_set_callback(
      vt, [](const char*, size_t, void*) {}, nullptr);
  const double seconds = SecondsFor(stream, [&](const uint8_t* data, size_t n) {
    vterm_input_write(vt, reinterpret_cast<const char*>(data), n);
  });
  vterm_free(vt);
  return seconds;
}
#endif

// A pseudo-terminal in raw mode whose master end a thread reads and drops, as a terminal
// emulator would; the writer's time is then the time the bytes took to get through.
class TDrainedPty {
 public:
  TDrainedPty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&Master, &Slave, nullptr, nullptr, &ws) != 0) {
      Master = Slave = -1;
      return;
    }
    termios t{};
    tcgetattr(Slave, &t);
    cfmakeraw(&t);
    tcsetattr(Slave, TCSANOW, &t);
    Reader = std::thread([this] {
      std::vector<char> buf(65536);
      for (;;) {
        const ssize_t n = read(Master, buf.data(), buf.size());
        if (n <= 0) break;
        Drained += static_cast<size_t>(n);
      }
    });
  }
  ~TDrainedPty() {
    if (Slave >= 0) close(Slave);
    if (Reader.joinable()) Reader.join();
    if (Master >= 0) close(Master);
  }
  TDrainedPty(const TDrainedPty&) = delete;
  TDrainedPty& operator=(const TDrainedPty&) = delete;
  bool Ok() const { return Slave >= 0; }
  int SlaveFd() const { return Slave; }
  // Waits until the reader has taken `bytes` in all (or a second passes without progress).
  void WaitFor(size_t bytes) const {
    size_t last = 0;
    auto since = Clock::now();
    while (Drained.load() < bytes) {
      const size_t now = Drained.load();
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since > std::chrono::seconds(1)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  size_t DrainedBytes() const { return Drained.load(); }

 private:
  int Master = -1, Slave = -1;
  std::atomic<size_t> Drained{0};
  std::thread Reader;
};

double WardenPtySeconds(const std::string& stream) {
  TDrainedPty pty;
  if (!pty.Ok()) return -1;
  const auto start = Clock::now();
  {
    auto console = std::make_unique<warden::TConsoleScrollback>(true, pty.SlaveFd());
    console->SetWindow(1, 1, 80, SnoopLines, true);
    warden::TTermAnsi term(*console);
    SecondsFor(stream, [&](const uint8_t* data, size_t n) {
      term.ProcessBuf(data, static_cast<int32_t>(n));
    });
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double CatPtySeconds(const std::string& file, size_t bytes) {
  TDrainedPty pty;
  if (!pty.Ok()) return -1;
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(pty.SlaveFd(), 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  pty.WaitFor(bytes);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MiBPerSecond(size_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::max(seconds, 1e-9);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool ReadFile(const std::string& name, std::string& out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = 64;
  int runs = 5;
  bool onlyWarden = false, host = false;
  std::string streamFile, writeFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stream" && i + 1 < argc)
      streamFile = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--write-stream" && i + 1 < argc)
      writeFile = argv[++i];
    else if (a == "--only-warden")
      onlyWarden = true;
    else if (a == "--host-stream")
      host = true;
    else
      mib = std::max(1L, std::strtol(argv[i], nullptr, 10));
  }
  std::string stream;
  if (!streamFile.empty()) {
    if (!ReadFile(streamFile, stream) || stream.empty()) {
      std::fprintf(stderr, "ansi_throughput: cannot read %s\n", streamFile.c_str());
      return 1;
    }
  } else {
    const size_t bytes = static_cast<size_t>(mib) * 1024 * 1024;
    stream = host ? MakeHostStream(bytes) : MakeStream(bytes);
  }
  if (!writeFile.empty()) {
    FILE* f = std::fopen(writeFile.c_str(), "wb");
    const bool ok =
        f != nullptr && std::fwrite(stream.data(), 1, stream.size(), f) == stream.size();
    if (f != nullptr) std::fclose(f);
    return ok ? 0 : 1;
  }
  if (onlyWarden) {
    WardenSeconds(stream, false);
    return 0;
  }
  const double size = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
  std::printf(
      "ANSI stream: %.1f MiB (%s), fed in blocks of %zu bytes, %d alternated runs each, medians\n",
      size,
      !streamFile.empty() ? streamFile.c_str()
      : host              ? "generated host session"
                          : "generated",
      Block, runs);

  std::vector<double> snoop, session, vterm;
  for (int i = 0; i < runs; ++i) {
    snoop.push_back(WardenSeconds(stream, false));
#ifdef WARDEN_HAVE_VTERM
    vterm.push_back(VtermSeconds(stream));
#endif
    session.push_back(WardenSeconds(stream, true));
  }
  std::printf("  warden TTermAnsi to /dev/null (scrollback off): %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), Median(snoop)));
  std::printf("  warden TTermAnsi to /dev/null (scrollback on):  %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), Median(session)));
#ifdef WARDEN_HAVE_VTERM
  std::printf("  libvterm screen layer:                          %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), Median(vterm)));
  std::printf("  ratio warden/libvterm (medians, scrollback off): %.2f\n",
              Median(vterm) / Median(snoop));
#else
  std::printf("  libvterm: not found at build time, no comparison\n");
#endif

  // The same stream into a drained pty: the emulator next to cat.
  char name[] = "/tmp/ansi_throughput.XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || write(fd, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) {
    std::fprintf(stderr, "ansi_throughput: cannot write a temporary copy of the stream\n");
    return 1;
  }
  close(fd);
  std::vector<double> ptyWarden, ptyCat;
  for (int i = 0; i < runs; ++i) {
    ptyWarden.push_back(WardenPtySeconds(stream));
    ptyCat.push_back(CatPtySeconds(name, stream.size()));
  }
  unlink(name);
  std::printf("  warden TTermAnsi into a drained pty:            %9.1f MiB/s of input\n",
              MiBPerSecond(stream.size(), Median(ptyWarden)));
  std::printf("  cat into a drained pty:                         %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), Median(ptyCat)));
  std::printf("  ratio warden/cat (medians): %.2f\n", Median(ptyCat) / Median(ptyWarden));
  return 0;
}
