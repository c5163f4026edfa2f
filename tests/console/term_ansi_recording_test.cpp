// The emulator's output, byte for byte, against a recording of it: a long varied stream
// (text, wraps, scrolls, every known sequence, unknown ones, sequences cut between calls,
// bytes fed one at a time and in blocks) must give, after every call, the same bytes to
// the terminal, the same mirror, cursor, attribute, scrollback and cursor reports as the
// recorded run. Changes to how the output is gathered must leave all of that alone.
//
// To record again after a deliberate change of what is drawn, run this test with
// WARDEN_RECORD_TERM_ANSI=FILE and copy FILE over term_ansi_recording.inc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/term_ansi.h"
#include "console/test_console.h"

namespace warden {
namespace {

struct Recorded {
  uint64_t Terminal;
  uint64_t Screen;
};

const std::vector<Recorded> Recording = {
#include "console/term_ansi_recording.inc"
};

class TReplyRecorder : public TSocketBase {
 public:
  int32_t WriteBuf(const uint8_t* data, int32_t len) override {
    Sent.append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    return len;
  }
  std::string Sent;
};

class THash {
 public:
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) Value = (Value ^ p[i]) * 0x100000001b3ULL;
  }
  void Add(const std::string& s) { Add(s.data(), s.size()); }
  void Add(int v) { Add(&v, sizeof v); }
  uint64_t Value = 0xcbf29ce484222325ULL;
};

class TRandom {
 public:
  explicit TRandom(uint64_t seed) : State(seed) {}
  uint32_t Next() {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(State >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint64_t State;
};

std::string Number(TRandom& r) {
  switch (r.Below(6)) {
    case 0:
      return "";
    case 1:
      return std::to_string(r.Below(400));
    case 2:
      return std::to_string(r.Below(100000));
    default:
      return std::to_string(r.Below(30));
  }
}

std::string Params(TRandom& r) {
  std::string p = Number(r);
  for (int n = r.Below(4); n > 0; --n) p += ";" + Number(r);
  return p;
}

// Every random draw is a statement of its own or the condition of a ?:, so the stream is
// the same whatever order a compiler evaluates the operands of "+" in.
void AddSequence(std::string& s, TRandom& r) {
  static const char Finals[] = "ABCDHfJKmnsuhlzcrgSTq@";
  const std::string e = "\x1b";
  switch (r.Below(16)) {
    case 0: {
      const int line = 1 + r.Below(26);
      const int column = 1 + r.Below(82);
      s += e + "[" + std::to_string(line) + ";" + std::to_string(column) + "H";
      break;
    }
    case 1:
    case 2: {
      std::string p = std::to_string(r.Below(48));
      for (int n = r.Below(4); n > 0; --n) {
        static const char* const Codes[] = {"0", "1", "5", "7", "22", "38;5;196", "48;2;1;2;3"};
        p += ";" + (r.Below(2) ? std::to_string(r.Below(48)) : std::string(Codes[r.Below(7)]));
      }
      s += e + "[" + p + "m";
      break;
    }
    case 3: {
      const std::string p = Params(r);
      s += e + "[" + p + Finals[r.Below(sizeof Finals - 1)];
      break;
    }
    case 4:
      s += e + (r.Below(2) ? "[?25h" : "[?25l");
      break;
    case 5:
      s += e + "[" + Params(r) + " D";
      break;
    case 6:
      s += e + (r.Below(2) ? "(B" : ")0");
      break;
    case 7: {
      const std::string n = Number(r);
      s += e + "]0;title " + n + (r.Below(2) ? "\x07" : "\x1b\\");
      break;
    }
    case 8:
      s += e + "P1$r" + Params(r) + "m" + e + "\\";
      break;
    case 9: {
      const char marker = "<=>?"[r.Below(4)];
      const std::string p = Params(r);
      s += e + "[" + std::string(1, marker) + p + Finals[r.Below(8)];
      break;
    }
    case 10:
      // Cut short by CAN, by ESC, or interrupted by a control that acts.
      {
        const std::string p = Params(r);
        s += e + "[" + p + (r.Below(2) ? "\x18" : "\r") + "1C";
      }
      break;
    case 11: {
      const int n = r.Below(3);
      s += e + "[" + std::to_string(n) + (r.Below(2) ? "J" : "K");
      break;
    }
    case 12:
      s += e + "[6n";
      break;
    case 13: {
      const std::string p = Params(r);
      s += e + "[?" + p + (r.Below(2) ? "h" : "l");
      break;
    }
    case 14:
      s += e + "[" + std::string(std::size_t(260 + r.Below(40)), '7') + "m";
      break;
    default: {
      const std::string n = Number(r);
      s += e + "[" + n + "ABCD"[r.Below(4)];
      break;
    }
  }
}

void AddText(std::string& s, TRandom& r) {
  const int n = 1 + (r.Below(4) == 0 ? r.Below(300) : r.Below(30));
  for (int i = 0; i < n; ++i) {
    const int pick = r.Below(40);
    if (pick == 0)
      s.push_back(static_cast<char>(0x80 + r.Below(32)));  // C1 bytes
    else if (pick < 8)
      s.push_back(static_cast<char>(0xA0 + r.Below(96)));  // block art, accents
    else
      s.push_back(static_cast<char>(' ' + r.Below(95)));
  }
}

std::string MakeStream(uint64_t seed, size_t size) {
  TRandom r(seed);
  std::string s;
  static const char Controls[] = {'\r', '\n', '\b', '\t', 7,    0, 11,
                                  14,   15,   0x18, 0x1a, 0x7f, 1, 0x1c};
  while (s.size() < size) {
    const int pick = r.Below(100);
    if (pick < 45)
      AddText(s, r);
    else if (pick < 60)
      s += r.Below(3) == 0 ? "\n" : "\r\n";
    else if (pick < 67)
      s.push_back(Controls[r.Below(sizeof Controls)]);
    else if (pick < 68)
      s.push_back('\x0c');
    else
      AddSequence(s, r);
  }
  return s;
}

// Every state of the console and emulator the terminal's future output depends on.
uint64_t ScreenHash(TestConsole& tc, const TTermAnsi& term, const std::string& replies) {
  THash h;
  for (int y = 1; y <= MirrorRows; ++y) h.Add(tc->MirrorLine(y), sizeof(TCell) * ScreenCols);
  h.Add(tc->CursorX);
  h.Add(tc->CursorY);
  h.Add(tc->TextAttr);
  h.Add(tc->ScrollCount);
  if (tc->ScrollCount > 0) h.Add(tc->ScrollLine(tc->ScrollCount), sizeof(TCell) * ScreenCols);
  h.Add(static_cast<int>(term.CurrentState()));
  h.Add(replies);
  return h.Value;
}

struct StreamSetup {
  bool Utf8;
  bool Status;  // a status line below a window of 24 lines, as the snoop screen has
  uint64_t Seed;
};

constexpr StreamSetup Setups[] = {
    {false, false, 1}, {true, false, 2}, {false, true, 3}, {true, true, 4}};
constexpr size_t StreamBytes = 48 * 1024;

std::vector<Recorded> RunStream(const StreamSetup& setup) {
  std::vector<Recorded> out;
  TestConsole tc;
  tc->UTF8Mode = setup.Utf8;
  tc->ScrollEnabled = true;
  if (setup.Status) {
    tc->WriteXY(1, 25, 0x1F, "ALT-X ends the snoop");
    tc->SetWindow(1, 1, 80, 24, true);
  }
  TReplyRecorder socket;
  TTermAnsi term(tc.Con, &socket);
  const std::string stream = MakeStream(setup.Seed, StreamBytes);
  TRandom r(setup.Seed * 77);
  tc.ClearOutput();
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = static_cast<size_t>(1 + (r.Below(3) == 0 ? r.Below(40) : r.Below(3000)));
    n = std::min(n, stream.size() - at);
    if (r.Below(6) == 0) {
      for (size_t i = 0; i < n; ++i) term.ProcessChar(static_cast<uint8_t>(stream[at + i]));
      // A byte-by-byte reader flushes the console itself.
      tc->BufFlush();
    } else {
      term.ProcessBuf(reinterpret_cast<const uint8_t*>(stream.data()) + at,
                      static_cast<int32_t>(n));
    }
    at += n;
    THash terminal;
    terminal.Add(tc.TakeOutput());
    out.push_back({terminal.Value, ScreenHash(tc, term, socket.Sent)});
  }
  return out;
}

TEST(TermAnsiRecording, OutputMatchesTheRecordingAfterEveryCall) {
  std::vector<Recorded> all;
  for (const StreamSetup& setup : Setups) {
    const std::vector<Recorded> one = RunStream(setup);
    all.insert(all.end(), one.begin(), one.end());
  }
  if (const char* path = getenv("WARDEN_RECORD_TERM_ANSI")) {
    FILE* f = fopen(path, "w");
    ASSERT_NE(f, nullptr);
    for (const Recorded& r : all)
      fprintf(f, "{0x%016llxULL, 0x%016llxULL},\n", static_cast<unsigned long long>(r.Terminal),
              static_cast<unsigned long long>(r.Screen));
    fclose(f);
    GTEST_SKIP() << "recorded " << all.size() << " calls into " << path;
  }
  ASSERT_EQ(all.size(), Recording.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].Terminal, Recording[i].Terminal) << "terminal bytes differ after call " << i;
    ASSERT_EQ(all[i].Screen, Recording[i].Screen) << "mirror or state differs after call " << i;
  }
}

}  // namespace
}  // namespace warden
