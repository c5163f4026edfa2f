#include "console/input_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace warden {
namespace {

using Keys = std::vector<int>;

#define ESC "\x1b"

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd Read, Write;
  Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) == 0) {
      Read.Reset(fds[0]);
      Write.Reset(fds[1]);
    }
  }
};

// A keyboard reading from a pipe the test writes into; the pipe answers no window-size
// query, so DelIsBackspace starts false.
struct Rig {
  Pipe P;
  TInputLinux In{P.Read.get(), P.Read.get()};
  void Send(const std::string& bytes) const;
};

void Rig::Send(const std::string& bytes) const {
  ASSERT_EQ(write(P.Write.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Adds every key that comes without waiting for more input.
Keys Drain(TInputLinux& in, Keys keys) {
  while (in.KeyPressed()) keys.push_back(in.ReadKey());
  return keys;
}

// One ReadKey, then the rest.
Keys Drain(TInputLinux& in) {
  return Drain(in, Keys{in.ReadKey()});
}

struct KeyCase {
  const char* Name;
  std::string Bytes;
  Keys Expected;
  bool DelIsBackspace = false;
};

const std::vector<KeyCase>& DecodeCases() {
  static const std::vector<KeyCase> cases = {
      // Ordinary bytes pass through, extended keys come as 0 + scan code.
      {"letter", "a", {'a'}},
      {"control letters, tab, enter", "\x01\x09\x0d\x1a", {1, 9, 13, 26}},
      {"high byte", "\xc8\xff", {200, 255}},
      {"del as backspace", "\x7f", {8}, true},
      {"del as delete", "\x7f", {0, 83}},
      {"lone escape", ESC, {27}},
      // ALT keys follow the keyboard rows.
      {"alt-x", ESC "x", {0, 45}},
      {"alt-k", ESC "k", {0, 37}},
      {"alt-c", ESC "c", {0, 46}},
      {"alt row ends",
       ESC "q" ESC "p" ESC "a" ESC "l" ESC "z" ESC "m",
       {0, 16, 0, 25, 0, 30, 0, 38, 0, 44, 0, 50}},
      {"alt digits and signs",
       ESC "1" ESC "9" ESC "0" ESC "-" ESC "=",
       {0, 120, 0, 128, 0, 129, 0, 130, 0, 131}},
      // Unknown byte after ESC comes out first, then the ESC.
      {"esc capital", ESC "A", {'A', 27}},
      {"esc esc", ESC ESC, {27, 27}},
      {"esc esc then csi text", ESC ESC "[A", {27, 27, '[', 'A'}},
      {"esc enter", ESC "\r", {13, 27}},
      {"esc line feed drops esc", ESC "\n", {10}},
      // ESC [ letter.
      {"csi arrows", ESC "[A" ESC "[B" ESC "[C" ESC "[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"csi end", ESC "[F" ESC "[K", {0, 79, 0, 79}},
      {"csi pgdn", ESC "[G" ESC "[U", {0, 81, 0, 81}},
      {"csi home pgup insert", ESC "[H" ESC "[I" ESC "[V" ESC "[L", {0, 71, 0, 73, 0, 73, 0, 82}},
      {"csi f2 to f8", ESC "[N" ESC "[O" ESC "[T", {0, 60, 0, 61, 0, 66}},
      {"csi f11 f12", ESC "[W" ESC "[X", {0, 133, 0, 134}},
      {"csi shift-f1 f2", ESC "[Y" ESC "[Z", {0, 84, 0, 85}},
      {"csi shift-f3 to f10", ESC "[a" ESC "[h", {0, 86, 0, 93}},
      {"csi shift-f11 f12", ESC "[i" ESC "[j", {0, 135, 0, 136}},
      {"csi ctrl-f1 to f10", ESC "[k" ESC "[t", {0, 94, 0, 103}},
      {"csi ctrl-f11 f12", ESC "[u" ESC "[v", {0, 137, 0, 138}},
      {"csi unknown letter", ESC "[E", {'E', '[', 27}},
      {"csi unknown tilde", ESC "[~", {'~', '[', 27}},
      {"csi double bracket f1 to f5", ESC "[[A" ESC "[[C" ESC "[[E", {0, 59, 0, 61, 0, 63}},
      {"csi double bracket other", ESC "[[F", {0}},
      // ESC [ digits ~.
      {"end pgup pgdn", ESC "[4~" ESC "[5~" ESC "[6~", {0, 79, 0, 73, 0, 81}},
      {"pgup then any closing byte",
       ESC "[5x"
           "b",
       {0, 73, 'b'}},
      {"home insert delete", ESC "[1~" ESC "[2~" ESC "[3~", {0, 71, 0, 82, 0, 83}},
      {"f2 f5", ESC "[12~" ESC "[15~", {0, 60, 0, 63}},
      {"f6 f7 f8", ESC "[17~" ESC "[18~" ESC "[19~", {0, 64, 0, 65, 0, 66}},
      {"f9 to f12", ESC "[20~" ESC "[21~" ESC "[23~" ESC "[24~", {0, 67, 0, 68, 0, 133, 0, 134}},
      {"shift-f3 to f6", ESC "[25~" ESC "[26~" ESC "[28~" ESC "[29~", {0, 86, 0, 87, 0, 88, 0, 89}},
      {"shift-f7 to f10",
       ESC "[31~" ESC "[32~" ESC "[33~" ESC "[34~",
       {0, 90, 0, 91, 0, 92, 0, 93}},
      {"f1 as 11 gives nothing", ESC "[11~", {0}},
      {"ctrl-up leaves the letter", ESC "[1;5A", {0, 'A'}},
      {"unknown 2x and 3x are swallowed",
       ESC "[22~" ESC "[35~"
           "b",
       {0, 0, 'b'}},
      {"15 without tilde",
       ESC "[15x"
           "b",
       {0, 'b'}},
      {"csi cut off", ESC "[", {0}},
      {"csi 1 cut off", ESC "[1", {0}},
      // ESC O letter.
      {"ss3 arrows", ESC "OA" ESC "OB" ESC "OC" ESC "OD", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"ss3 end home", ESC "OF" ESC "OH", {0, 79, 0, 71}},
      {"ss3 f1 to f4", ESC "OP" ESC "OQ" ESC "OR" ESC "OS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"ss3 other",
       ESC "OZ"
           "b",
       {0, 'b'}},
      {"ss3 cut off", ESC "O", {0}},
      // Mouse reports: only the wheel gives keys.
      {"wheel up", ESC "[M\x60!!", {0, 72}},
      {"wheel down", ESC "[M\x61!!", {0, 80}},
      {"wheel up with ctrl", ESC "[M\x70!!", {0, 72}},
      {"button press", ESC "[M !!", {0}},
      {"button release", ESC "[M\x63!!", {0}},
      {"report then key", ESC "[M\x60!!x", {0, 72, 'x'}},
      {"report cut short", ESC "[M\x60", {0}},
      // Several keys in one read.
      {"mixed", "ab" ESC "[Ac" ESC "x\x7f", {'a', 'b', 0, 72, 'c', 0, 45, 0, 83}},
  };
  return cases;
}

TEST(TInputLinuxTimingTest, DecodesKeysFromOneWrite) {
  for (const KeyCase& c : DecodeCases()) {
    SCOPED_TRACE(c.Name);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    in.DelIsBackspace = c.DelIsBackspace;
    rig.Send(c.Bytes);
    EXPECT_EQ(Drain(in), c.Expected);
    EXPECT_TRUE(in.InputOpen);
  }
}

// The rest of a sequence arriving in a second write while the decoder is still inside
// its window decodes exactly as if it came in one piece.
TEST(TInputLinuxTimingTest, SequenceSplitWithinTheWindow) {
  for (const KeyCase& c : DecodeCases()) {
    for (size_t cut = 1; cut < c.Bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.Name) + " cut at " + std::to_string(cut));
      Rig rig;
      ASSERT_GE(rig.P.Read.get(), 0);
      TInputLinux& in = rig.In;
      in.DelIsBackspace = c.DelIsBackspace;
      // A wide window keeps "within" true on a loaded machine; the decoding is the same.
      in.SequenceWindowMs = 300;
      rig.Send(c.Bytes.substr(0, cut));
      std::thread writer([&] {
        // As soon as the reader has taken the first part, the rest follows.
        for (int i = 0; i < 20000; ++i) {
          int pending = 0;
          if (ioctl(rig.P.Read.get(), FIONREAD, &pending) != 0 || pending == 0) break;
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        rig.Send(c.Bytes.substr(cut));
      });
      Keys keys{in.ReadKey()};
      writer.join();
      EXPECT_EQ(Drain(in, keys), c.Expected);
    }
  }
}

// What the first part decodes to when the rest comes only after the window closed; the
// late bytes are ordinary keys.
TEST(TInputLinuxTimingTest, SequenceSplitBeyondTheWindow) {
  struct Case {
    std::string First, Rest;
    Keys Expected;
  };
  const std::vector<Case> cases = {
      {ESC, "x", {27, 'x'}},
      {ESC, "[A", {27, '[', 'A'}},
      {ESC "[", "A", {0, 'A'}},
      {ESC "O", "P", {0, 'P'}},
      {ESC "[2", "~", {0, '~'}},
      {ESC "[1", "5~", {0, '5', '~'}},
      {ESC "[15", "~", {0, '~'}},
      {ESC "[5", "~", {0, 73, '~'}},
      {ESC "[M\x60", "!!", {0, '!', '!'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.First + "|" + c.Rest);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    rig.Send(c.First);
    Keys keys{in.ReadKey()};
    rig.Send(c.Rest);
    EXPECT_EQ(Drain(in, keys), c.Expected);
  }
}

// A sequence whose bytes straddle the end of the raw ring arrives in two reads.
TEST(TInputLinuxTimingTest, SequenceAcrossTheRawBufferEnd) {
  const std::string sequence = ESC "[3~" ESC "[A" ESC
                                   "x"
                                   "z";
  const Keys expected = {0, 83, 0, 72, 0, 45, 'z'};
  for (int filler = 245; filler <= 256; ++filler) {
    SCOPED_TRACE(filler);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    rig.Send(std::string(filler, 'f'));
    for (int i = 0; i < filler; ++i) ASSERT_EQ(in.ReadKey(), 'f');
    rig.Send(sequence);
    EXPECT_EQ(Drain(in), expected);
  }
}

TEST(TInputLinuxTimingTest, ManyOrdinaryBytesComeOutOnePerCallInOrder) {
  for (size_t count : {20u, 256u, 700u}) {
    SCOPED_TRACE(count);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + i % 26);
    rig.Send(bytes);
    Keys expected(bytes.begin(), bytes.end());
    Keys got;
    for (size_t i = 0; i < count; ++i) got.push_back(in.ReadKey());
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(in.KeyPressed());
  }
}

TEST(TInputLinuxTimingTest, KeyQueueHoldsNineteenBytes) {
  Rig rig;
  ASSERT_GE(rig.P.Read.get(), 0);
  TInputLinux& in = rig.In;
  // Run the positions round the ring a few times first.
  for (int round = 0; round < 13; ++round) {
    in.PushKey('a');
    in.PushKey('b');
    in.PushKey('c');
    ASSERT_EQ(in.PopKey(), 'a');
    ASSERT_EQ(in.PopKey(), 'b');
    ASSERT_EQ(in.PopKey(), 'c');
  }
  for (int i = 0; i < 25; ++i) in.PushKey(static_cast<uint8_t>('A' + i));
  Keys got;
  for (int i = 0; i < 20; ++i) got.push_back(in.PopKey());
  Keys expected;
  for (int i = 0; i < 19; ++i) expected.push_back('A' + i);
  expected.push_back(0);
  EXPECT_EQ(got, expected);
}

TEST(TInputLinuxTimingTest, ExtendedKeyIsQueuedWholeOrNotAtAll) {
  struct Case {
    int Before;
    Keys Tail;
  };
  const std::vector<Case> cases = {
      {17, {0, 72, 0}},  // exactly room for both bytes
      {18, {0}},         // one slot left: neither byte, not a lone 0
      {19, {0}},         // full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Before);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    for (int i = 0; i < c.Before; ++i) in.PushKey('q');
    in.PushExtKey(Key::Up);
    for (int i = 0; i < c.Before; ++i) ASSERT_EQ(in.PopKey(), 'q');
    Keys tail;
    for (size_t i = 0; i < c.Tail.size(); ++i) tail.push_back(in.PopKey());
    EXPECT_EQ(tail, c.Tail);
  }
}

TEST(TInputLinuxTimingTest, QueuedKeysComeBeforeNewInput) {
  Rig rig;
  ASSERT_GE(rig.P.Read.get(), 0);
  TInputLinux& in = rig.In;
  in.PushExtKey(Key::F1);
  in.PushKey('q');
  rig.Send(ESC
           "[B"
           "z");
  EXPECT_EQ(Drain(in), (Keys{0, 59, 'q', 0, 80, 'z'}));
}

TEST(TInputLinuxTimingTest, KeyPressedAndKeyWaitSeeQueueRawBytesAndInput) {
  Rig rig;
  ASSERT_GE(rig.P.Read.get(), 0);
  TInputLinux& in = rig.In;
  EXPECT_FALSE(in.KeyPressed());
  EXPECT_FALSE(in.KeyWait(20));

  in.PushKey('q');
  EXPECT_TRUE(in.KeyPressed());
  EXPECT_TRUE(in.KeyWait(0));
  EXPECT_EQ(in.ReadKey(), 'q');
  EXPECT_FALSE(in.KeyPressed());

  // Two bytes read in one go: the second sits in the raw buffer, the pipe is empty.
  rig.Send("ab");
  EXPECT_TRUE(in.KeyWait(20));
  EXPECT_EQ(in.ReadKey(), 'a');
  EXPECT_TRUE(in.KeyPressed());
  EXPECT_TRUE(in.KeyWait(0));
  EXPECT_EQ(in.ReadKey(), 'b');
  EXPECT_FALSE(in.KeyPressed());
}

TEST(TInputLinuxTimingTest, EndOfInputClosesAfterQueuedKeys) {
  struct Case {
    const char* Name;
    std::string Bytes;
    Keys Expected;  // the keys before the first 0 that comes from the end
  };
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"ordinary keys", "ab", {'a', 'b'}},
      {"escape just before the end", ESC, {27}},
      {"sequence cut off by the end", ESC "[", {}},
      {"extended key", ESC "[A", {0, 72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    rig.Send(c.Bytes);
    rig.P.Write.Close();
    Keys got;
    for (size_t i = 0; i < c.Expected.size(); ++i) got.push_back(in.ReadKey());
    EXPECT_EQ(got, c.Expected);
    // A cut-off sequence has already met the end while decoding.
    if (in.InputOpen) {
      EXPECT_EQ(in.ReadKey(), 0);
    }
    EXPECT_FALSE(in.InputOpen);
    EXPECT_EQ(in.ReadKey(), 0);

    // Keys pushed after the end still come out, then 0 again without waiting.
    in.PushKey('y');
    EXPECT_EQ(in.ReadKey(), 'y');
    EXPECT_EQ(in.ReadKey(), 0);
    EXPECT_FALSE(in.InputOpen);
  }
}

TEST(TInputLinuxTimingTest, ReadErrorClosesInput) {
  Fd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  TInputLinux in(dir.get(), dir.get());
  EXPECT_EQ(in.ReadKey(), 0);
  EXPECT_FALSE(in.InputOpen);
  EXPECT_EQ(in.ReadKey(), 0);
}

TEST(TInputLinuxTimingTest, DelIsBackspaceFollowsTheWindowSize) {
  struct Case {
    const char* Name;
    unsigned short Rows, Cols;
    bool Terminal;
    bool Expected;
  };
  const std::vector<Case> cases = {
      {"terminal 80x25", 25, 80, true, true},
      {"terminal without size", 0, 0, true, false},
      {"terminal without rows", 0, 80, true, false},
      {"not a terminal", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Fd m(master), s(slave);
    winsize size{};
    size.ws_row = c.Rows;
    size.ws_col = c.Cols;
    ASSERT_EQ(ioctl(m.get(), TIOCSWINSZ, &size), 0);
    Pipe pipe;
    ASSERT_GE(pipe.Read.get(), 0);
    TInputLinux in(pipe.Read.get(), c.Terminal ? s.get() : pipe.Write.get());
    EXPECT_EQ(in.DelIsBackspace, c.Expected);
  }
}

void IgnoreSignal(int) {}

// A signal that interrupts a wait is not the end of input.
TEST(TInputLinuxTimingTest, InterruptedWaitsKeepWaiting) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait really sees EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  for (bool viaKeyWait : {false, true}) {
    SCOPED_TRACE(viaKeyWait ? "KeyWait" : "ReadKey");
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    const pthread_t reader = pthread_self();
    std::thread interrupter([&] {
      for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(reader, SIGUSR1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      rig.Send("k");
    });
    if (viaKeyWait) {
      EXPECT_TRUE(in.KeyWait(10000));
    }
    EXPECT_EQ(in.ReadKey(), 'k');
    interrupter.join();
    EXPECT_TRUE(in.InputOpen);
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

// Keys typed ahead while one screen reads are not lost to the next screen's keyboard:
// a dialog opened after Enter still gets the key that followed Enter in the same read.
TEST(TInputLinuxTimingTest, KeyboardsOnOneDescriptorShareTypedAheadKeys) {
  Rig rig;
  rig.Send(
      "\r"
      "s" ESC "[A");
  EXPECT_EQ(rig.In.ReadKey(), '\r');
  {
    TInputLinux dialog(rig.P.Read.get(), rig.P.Read.get());
    EXPECT_EQ(dialog.ReadKey(), 's');
    EXPECT_EQ(dialog.ReadKey(), 0);  // Up arrow decoded by the dialog...
  }
  EXPECT_EQ(rig.In.ReadKey(), 72);  // ...its scan code still reaches the next reader.
  EXPECT_FALSE(rig.In.KeyWait(0));
}

}  // namespace
}  // namespace warden
