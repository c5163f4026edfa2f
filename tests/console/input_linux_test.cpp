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

#include "console/input.h"
#include "console/test_console.h"
#include "support/termination.h"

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

// The decoding itself is tested on the decoder; these go through a real descriptor:
// whole writes, writes split while the decoder waits, and bytes that come too late.
struct KeyCase {
  const char* Name;
  std::string Bytes;
  Keys Expected;
};

const std::vector<KeyCase>& DescriptorCases() {
  static const std::vector<KeyCase> cases = {
      {"lone escape", ESC, {27}},
      {"alt-x", ESC "x", {0, 45}},
      {"ctrl-left, taken whole", ESC "[1;5D", {0, 115}},
      {"pgup", ESC "[5~", {0, 73}},
      {"unknown sequence gives nothing", ESC "[1;5Z", {0}},
      {"wheel up", ESC "[M\x60!!", {0, 72}},
      {"mixed", "ab" ESC "[Ac" ESC "x\x7f", {'a', 'b', 0, 72, 'c', 0, 45, 0, 83}},
  };
  return cases;
}

// Real time (every TInputLinuxTimingTest): the keyboard object on a real pipe, whose wait
// for the rest of a sequence runs on the real clock (the decoder's own tests hand it the
// time).
TEST(TInputLinuxTimingTest, DecodesKeysFromOneWrite) {
  for (const KeyCase& c : DescriptorCases()) {
    SCOPED_TRACE(c.Name);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    rig.Send(c.Bytes);
    EXPECT_EQ(Drain(rig.In), c.Expected);
    EXPECT_TRUE(rig.In.InputOpen);
  }
}

// The rest of a sequence arriving in a second write while the keyboard is still waiting
// within the window decodes exactly as if it came in one piece.
TEST(TInputLinuxTimingTest, SequenceSplitWithinTheWindow) {
  for (const KeyCase& c : DescriptorCases()) {
    for (size_t cut = 1; cut < c.Bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.Name) + " cut at " + std::to_string(cut));
      Rig rig;
      ASSERT_GE(rig.P.Read.get(), 0);
      TInputLinux& in = rig.In;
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

// The keyboard waits no longer than the window for the rest of a sequence; what comes
// later is keys of its own.
TEST(TInputLinuxTimingTest, SequenceSplitBeyondTheWindow) {
  struct Case {
    std::string First, Rest;
    Keys Expected;
  };
  const std::vector<Case> cases = {
      {ESC, "x", {27, 'x'}},
      {ESC "[", "A", {0, 'A'}},
      {ESC "[1;5", "D", {0, 'D'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.First + "|" + c.Rest);
    Rig rig;
    ASSERT_GE(rig.P.Read.get(), 0);
    TInputLinux& in = rig.In;
    rig.Send(c.First);
    const auto start = std::chrono::steady_clock::now();
    Keys keys{in.ReadKey()};
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(in.SequenceWindowMs));
    rig.Send(c.Rest);
    EXPECT_EQ(Drain(in, keys), c.Expected);
  }
}

// UTF-8 input is a matter of the terminal, so it holds for every widget reading its keyboard
// through the console, and for no keyboard on another descriptor.
TEST(TInputLinuxTimingTest, UTF8ModeHoldsForEveryWidgetOnTheConsole) {
  Pipe p;
  ASSERT_GE(p.Read.get(), 0);
  TInput keyboard(p.Read.get(), p.Read.get());
  TestConsole tc;
  tc->SetKeyboard(&keyboard);
  EXPECT_FALSE(keyboard.UTF8Mode());
  keyboard.SetUTF8Mode(true);
  TInput& widget = tc->Keyboard();
  EXPECT_TRUE(widget.UTF8Mode());
  const std::string typed = "caf\xc3\xa9";
  ASSERT_EQ(write(p.Write.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(Drain(widget), (Keys{'c', 'a', 'f', 0x82}));
  tc->SetKeyboard(nullptr);

  Pipe other;
  TInputLinux elsewhere(other.Read.get(), other.Read.get());
  EXPECT_FALSE(elsewhere.UTF8Mode());
}

// A sequence whose bytes straddle the end of one 256-byte read is completed by the next.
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
    rig.Send(std::string(filler, 'f') + sequence);
    for (int i = 0; i < filler; ++i) ASSERT_EQ(in.ReadKey(), 'f');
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
// A dialog reads the keyboard handed to the console, the program's own: keys typed ahead
// of it reach it, and what it leaves of a key reaches the next reader.
TEST(TInputLinuxTimingTest, DialogsReadTheKeyboardHandedToTheConsole) {
  Pipe p;
  TInput keyboard(p.Read.get(), p.Read.get());
  TestConsole tc;
  EXPECT_EQ(tc->SetKeyboard(&keyboard), nullptr);
  const std::string typed =
      "\r"
      "s" ESC "[A";
  ASSERT_EQ(write(p.Write.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(keyboard.ReadKey(), '\r');
  {
    TInput& dialog = tc->Keyboard();
    EXPECT_EQ(dialog.ReadKey(), 's');
    EXPECT_EQ(dialog.ReadKey(), 0);  // Up arrow decoded by the dialog...
  }
  EXPECT_EQ(keyboard.ReadKey(), 72);  // ...its scan code still reaches the next reader.
  EXPECT_FALSE(keyboard.KeyWait(0));
  EXPECT_EQ(tc->SetKeyboard(nullptr), &keyboard);
}

// A console handed no keyboard gives one whose input has ended: a dialog on it closes at
// once instead of waiting for a key nobody can type.
TEST(ConsoleKeyboardTest, AConsoleWithoutAKeyboardHasNoInput) {
  TestConsole tc;
  TInput& none = tc->Keyboard();
  EXPECT_EQ(none.ReadKey(), 0);
  EXPECT_FALSE(none.InputOpen);
  EXPECT_EQ(&tc->Keyboard(), &none);
}

// A termination signal: no key wait holds the screen, and a key read gives Escape, so the
// screen ends as the sysop's Escape would end it.
TEST(TInputLinuxTimingTest, ATerminationSignalReadsAsEscape) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        Rig rig;
        raise(SIGTERM);
        const auto start = std::chrono::steady_clock::now();
        const bool waited = rig.In.KeyWait(5000);
        const uint8_t key = rig.In.ReadKey();
        const bool prompt = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
        std::exit(!waited && key == Key::Escape && prompt ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace warden
