#pragma once
// The byte stream the rendering benchmarks draw: BBS screens with colour changes, cursor
// moves, code page 437 block art, text lines and clears, the same bytes in every run.
#include <cstddef>
#include <cstdint>
#include <string>

namespace warden::bench {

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

inline const char* const Words[] = {"Welcome", "to",    "the",    "board", "message", "area",
                                    "files",   "sysop", "caller", "new",   "scan",    "door",
                                    "games",   "last",  "online", "node",  "chat",    "mail"};

inline void AddColour(std::string& s, TRandom& r) {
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

inline void AddArtLine(std::string& s, TRandom& r, bool withIac) {
  const int width = 20 + r.Below(60);
  for (int i = 0; i < width; ++i) {
    if (r.Below(12) == 0) AddColour(s, r);
    static const uint8_t art[] = {176, 177, 178, 219, 220, 223, 196,
                                  205, 179, 186, 201, 187, 200, 188};
    if (withIac && r.Below(16) == 0)
      s.push_back(static_cast<char>(255));
    else
      s.push_back(static_cast<char>(art[r.Below(sizeof art)]));
  }
  s += "\r\n";
}

inline void AddTextLine(std::string& s, TRandom& r) {
  int column = 0;
  while (column < 70) {
    if (r.Below(5) == 0) AddColour(s, r);
    const std::string word = Words[r.Below(sizeof Words / sizeof Words[0])];
    s += word + " ";
    column += static_cast<int>(word.size()) + 1;
  }
  s += r.Below(3) == 0 ? "\n" : "\r\n";
}

inline void AddMoves(std::string& s, TRandom& r) {
  s += "\x1b[" + std::to_string(1 + r.Below(24)) + ";" + std::to_string(1 + r.Below(80)) + "H";
  AddColour(s, r);
  s += Words[r.Below(sizeof Words / sizeof Words[0])];
  static const char* const moves[] = {"\x1b[2A", "\x1b[3B", "\x1b[5C", "\x1b[4D",   "\x1b[s",
                                      "\x1b[u",  "\x1b[K",  "\t",      "\x1b[?25l", "\x1b[?25h"};
  for (int i = 0; i < 3; ++i) s += moves[r.Below(sizeof moves / sizeof moves[0])];
}

// `withIac` puts a byte 255 (a blank in code page 437, and the telnet escape) into the
// art now and then.
inline std::string MakeStream(size_t size, bool withIac = false) {
  std::string s;
  s.reserve(size + 4096);
  TRandom r;
  while (s.size() < size) {
    const int pick = r.Below(100);
    if (pick < 2)
      s += "\x1b[2J";
    else if (pick < 30)
      AddArtLine(s, r, withIac);
    else if (pick < 75)
      AddTextLine(s, r);
    else
      AddMoves(s, r);
  }
  s.resize(size);
  return s;
}

// What a Linux shell session sends a terminal: prompts that set the window title by OSC
// (ended by BEL), `ls --color` lines (each name coloured, a third of them after the reset
// ncurses sends, `\e[0m\e(B`, a quarter in 256 colours), two status lines drawn in reverse at
// given rows with the cursor hidden meanwhile, bracketed paste switched on and off around
// a word, a swatch of direct colour. Lines end in CRLF, as a pty in cooked mode sends them.
inline const char* const HostWords[] = {"README.md",  "Dec",   "build", "tests",    "21",
                                        "Makefile",   "src",   "user",  "total",    "02:27",
                                        "drwxr-xr-x", "staff", "bench", "main.cpp", "4096"};

inline const char* HostWord(TRandom& r) {
  return HostWords[r.Below(sizeof HostWords / sizeof HostWords[0])];
}

inline void AddHostListing(std::string& s, TRandom& r) {
  for (int i = 0; i < 6; ++i) {
    if (r.Below(3) == 0) s += "\x1b[0m\x1b(B";
    if (r.Below(4) == 0)
      s += "\x1b[38;5;" + std::to_string(r.Below(256)) + "m";
    else
      s += "\x1b[01;3" + std::to_string(r.Below(8)) + "m";
    s += HostWord(r);
    s += "\x1b[0m ";
  }
  s += "\r\n";
}

inline void AddHostStatus(std::string& s, TRandom& r) {
  const std::string word = HostWord(r);
  s += "\x1b[" + std::to_string(1 + r.Below(24)) + ";1H\x1b[K\x1b[7m " + word + word + word +
       " \x1b[27m\x1b[?25l";
  s += "\x1b[" + std::to_string(1 + r.Below(24)) + ";" + std::to_string(1 + r.Below(80)) +
       "H\x1b[?25h";
}

inline std::string MakeHostStream(size_t size) {
  std::string s;
  s.reserve(size + 4096);
  TRandom r;
  while (s.size() < size) {
    const int pick = r.Below(10);
    if (pick < 4) {
      s += "\x1b]0;user@host: ~/work\a\x1b[01;32muser@host\x1b[00m:\x1b[01;34m~/work\x1b[00m$ "
           "ls -l\r\n";
    } else if (pick < 7) {
      AddHostListing(s, r);
    } else if (pick < 8) {
      s += "\x1b[?2004h";
      s += HostWord(r);
      s += "\x1b[?2004l\r\n";
    } else if (pick < 9) {
      s += "\x1b[48;2;" + std::to_string(r.Below(256)) + ";" + std::to_string(r.Below(256)) + ";" +
           std::to_string(r.Below(256)) + "m  \x1b[m";
    } else {
      AddHostStatus(s, r);
      AddHostStatus(s, r);
    }
  }
  s.resize(size);
  return s;
}

}  // namespace warden::bench
