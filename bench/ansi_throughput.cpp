// Throughput of the ANSI emulator drawing through a console whose output goes to
// /dev/null, next to libvterm's on the same stream. The stream imitates BBS screens:
// colour changes, cursor moves, code page 437 block art, text lines, clears.
//
//   ansi_throughput [MiB]     (64 by default)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/console_scrollback.h"
#include "console/term_ansi.h"

#ifdef WARDEN_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// Deterministic, so every run and both emulators see the same bytes.
class TRandom {
 public:
  uint32_t Next() {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(State >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint64_t State = 0x5eed;
};

const char* const Words[] = {"Welcome", "to",    "the",    "board", "message", "area",
                             "files",   "sysop", "caller", "new",   "scan",    "door",
                             "games",   "last",  "online", "node",  "chat",    "mail"};

void AddColour(std::string& s, TRandom& r) {
  switch (r.Below(4)) {
    case 0:
      s += "\x1b[0m";
      break;
    case 1:
      s += "\x1b[1;3" + std::to_string(r.Below(8)) + "m";
      break;
    case 2:
      s += "\x1b[0;3" + std::to_string(r.Below(8)) + ";4" + std::to_string(r.Below(8)) + "m";
      break;
    default:
      s += "\x1b[3" + std::to_string(r.Below(8)) + "m";
      break;
  }
}

void AddArtLine(std::string& s, TRandom& r) {
  const int width = 20 + r.Below(60);
  for (int i = 0; i < width; ++i) {
    if (r.Below(12) == 0) AddColour(s, r);
    static const uint8_t art[] = {176, 177, 178, 219, 220, 223, 196,
                                  205, 179, 186, 201, 187, 200, 188};
    s.push_back(static_cast<char>(art[r.Below(sizeof art)]));
  }
  s += "\r\n";
}

void AddTextLine(std::string& s, TRandom& r) {
  int column = 0;
  while (column < 70) {
    if (r.Below(5) == 0) AddColour(s, r);
    const std::string word = Words[r.Below(sizeof Words / sizeof Words[0])];
    s += word + " ";
    column += static_cast<int>(word.size()) + 1;
  }
  s += r.Below(3) == 0 ? "\n" : "\r\n";
}

void AddMoves(std::string& s, TRandom& r) {
  s += "\x1b[" + std::to_string(1 + r.Below(24)) + ";" + std::to_string(1 + r.Below(80)) + "H";
  AddColour(s, r);
  s += Words[r.Below(sizeof Words / sizeof Words[0])];
  static const char* const moves[] = {"\x1b[2A", "\x1b[3B", "\x1b[5C", "\x1b[4D",   "\x1b[s",
                                      "\x1b[u",  "\x1b[K",  "\t",      "\x1b[?25l", "\x1b[?25h"};
  for (int i = 0; i < 3; ++i) s += moves[r.Below(sizeof moves / sizeof moves[0])];
}

std::string MakeStream(size_t size) {
  std::string s;
  s.reserve(size + 4096);
  TRandom r;
  while (s.size() < size) {
    const int pick = r.Below(100);
    if (pick < 2)
      s += "\x1b[2J";
    else if (pick < 30)
      AddArtLine(s, r);
    else if (pick < 75)
      AddTextLine(s, r);
    else
      AddMoves(s, r);
  }
  s.resize(size);
  return s;
}

using Clock = std::chrono::steady_clock;

// Blocks of the size the snoop loop reads from its pipe.
constexpr size_t Block = 4096;

template <typename Feed>
double SecondsFor(const std::string& stream, Feed feed) {
  const auto start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += Block)
    feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(Block, stream.size() - at));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double WardenSeconds(const std::string& stream, bool scrollback) {
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  double seconds = 0;
  {
    auto console = std::make_unique<warden::TConsoleScrollback>(true, sink);
    console->ScrollEnabled = scrollback;
    warden::TTermAnsi term(*console);
    seconds = SecondsFor(stream, [&](const uint8_t* data, size_t n) {
      term.ProcessBuf(data, static_cast<int32_t>(n));
    });
  }
  close(sink);
  return seconds;
}

#ifdef WARDEN_HAVE_VTERM
double VtermSeconds(const std::string& stream) {
  VTerm* vt = vterm_new(25, 80);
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

double MiBPerSecond(size_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::max(seconds, 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 64;
  const std::string stream = MakeStream(static_cast<size_t>(mib) * 1024 * 1024);
  constexpr int Runs = 3;
  // Best of several runs: the least disturbed one says most about the code.
  double snoop = 1e30, session = 1e30;
  for (int i = 0; i < Runs; ++i) {
    snoop = std::min(snoop, WardenSeconds(stream, false));
    session = std::min(session, WardenSeconds(stream, true));
  }
  std::printf("ANSI stream: %ld MiB, fed in blocks of %zu bytes, best of %d runs\n", mib, Block,
              Runs);
  std::printf("  warden TTermAnsi (scrollback off): %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), snoop));
  std::printf("  warden TTermAnsi (scrollback on):  %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), session));
#ifdef WARDEN_HAVE_VTERM
  double vterm = 1e30;
  for (int i = 0; i < Runs; ++i) vterm = std::min(vterm, VtermSeconds(stream));
  std::printf("  libvterm screen:                   %9.1f MiB/s\n",
              MiBPerSecond(stream.size(), vterm));
  std::printf("  ratio warden/libvterm (scrollback off): %.2f\n", vterm / snoop);
#else
  std::printf("  libvterm: not found at build time, no comparison\n");
#endif
  return 0;
}
