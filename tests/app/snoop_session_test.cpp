#include "app/snoop_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "console/key_feed.h"
#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr int TestNode = 3;
constexpr uint8_t BarColour = 0x1F, BarHiColour = 0x1E;

// A descriptor closed when the holder goes.
struct TFd {
  int Fd = -1;
  TFd() = default;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  void Reset(int fd = -1) {
    if (Fd >= 0) close(Fd);
    Fd = fd;
  }
};

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

std::string Text(const TCell* cells) {
  std::string text(ScreenCols, ' ');
  for (int x = 0; x < ScreenCols; ++x)
    if (cells[x].Ch != 0) text[x] = static_cast<char>(cells[x].Ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The program's state around a console writing into memory and a keyboard reading a
// pipe the test types into, with a BBS directory holding node 3. Real time: the node's
// FIFO is written by other threads while the session waits on it and on the keyboard.
class SnoopSessionTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    FreshConsole();
    FreshKeyboard();

    test::BbsSetup setup;
    setup.SystemPath = Dir.Slash();
    setup.DataPath = Dir / "data/";
    setup.NodeCount = 4;
    State.BbsConfig = test::MakeBbsConfig(setup);
    State.BbsConfig.Bytes[BbsConfig::OffStatusBarOn] = 1;
    State.BbsConfig.Bytes[BbsConfig::OffStatusBarColor] = BarColour;
    State.BbsConfig.Bytes[BbsConfig::OffStatusBarHiColor] = BarHiColour;
    State.NodeFiles = TNodeFiles(setup.SystemPath, setup.DataPath);
    State.NodeTable.Allocate(4);
    State.NodeTable[TestNode].SessionId = 4242;
    ASSERT_TRUE(MakePath(Dir / "data"));
    ASSERT_TRUE(MakePath(NodeQueueDir(setup.SystemPath, TestNode)));
    WriteStatus(true, "Bob");
  }

  void FreshConsole() {
    State.Console.reset();
    Sink.Reset(memfd_create("snoop_console", MFD_CLOEXEC));
    ASSERT_GE(Sink.Fd, 0);
    State.Console = std::make_unique<TConsoleScrollback>(true, Sink.Fd);
  }

  void FreshKeyboard() {
    State.Keyboard.reset();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    KeyRead.Reset(fds[0]);
    KeyWrite.Reset(fds[1]);
    State.Keyboard = std::make_unique<TInput>(KeyRead.Fd, KeyRead.Fd);
  }

  void WriteStatus(bool active, const std::string& user) {
    NodeStatus status;
    status.SetActive(active);
    status.SetUserName(user);
    status.SetAvailable(true);
    ASSERT_TRUE(WriteFileBytes(NodeStatusFile(State.NodeFiles.DataPath(), TestNode),
                               status.Bytes.data(), NodeStatus::Size));
  }

  std::string Prefix() const { return Dir / "tarpon_"; }

  // Makes the node's FIFO and keeps a writer on it, so bytes written before the session
  // opens it stay in it.
  void MakeFifo() {
    const std::string name = Prefix() + std::to_string(TestNode);
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    NodeEnd.Reset(open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(NodeEnd.Fd, 0);
  }

  // Types the keys and closes the keyboard behind them.
  void TypeAndClose(const std::string& keys) {
    WriteAll(KeyWrite.Fd, keys);
    KeyWrite.Reset();
  }

  std::vector<uint8_t> QueueTypes() const {
    std::vector<uint8_t> types;
    const auto bytes = ReadFileBytes(NodeQueueFile(State.NodeFiles.SystemPath(), TestNode));
    for (std::size_t at = 0; at + NodeMessage::Size <= bytes.size(); at += NodeMessage::Size)
      types.push_back(bytes[at + NodeMessage::OffType]);
    return types;
  }

  std::string Output() const {
    struct stat st {};
    if (fstat(Sink.Fd, &st) != 0 || st.st_size <= 0) return "";
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = pread(Sink.Fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

  void Run() {
    TSnoopSession session(State);
    session.PipePrefix = Prefix();
    session.ConnectTimeout = ConnectTimeout;
    session.RefreshInterval = RefreshInterval;
    session.Run(TestNode);
  }

  TConsoleScrollback& Con() { return *State.Console; }

  test::TTempDir Dir;
  TFd Sink, KeyRead, KeyWrite, NodeEnd;
  // Declared after the descriptors it uses, so it goes first.
  TAppState State;
  int32_t ConnectTimeout = 100;
  int32_t RefreshInterval = 500;
};

TEST_F(SnoopSessionTimingTest, StatusLineLayout) {
  struct Case {
    const char* Name;
    bool BarOn;
    std::string User;
    std::string Shown;  // line 25 from column 7 on, before the key help
  };
  const std::string dot(1, static_cast<char>(250));
  const Case cases[] = {
      {"bob", true, "Bob", "Bob"},
      {"control bytes of a hostile name", true, "B\x1b[2J\x07x", "B" + dot + "[2J" + dot + "x"},
      {"status line off", false, "Bob", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    State.BbsConfig.Bytes[BbsConfig::OffStatusBarOn] = c.BarOn ? 1 : 0;
    Con().SetWindow(1, 1, 80, 25, true);
    Con().SetTextAttr(7);
    Con().ClearScreen();
    Con().CursorXY(10, 5);
    Con().SetTextAttr(0x4E);
    DrawSnoopStatus(Con(), State.BbsConfig, c.User);

    EXPECT_EQ(Con().CursorX, 10);
    EXPECT_EQ(Con().CursorY, 5);
    EXPECT_EQ(Con().TextAttr, 0x4E);
    if (!c.BarOn) {
      EXPECT_EQ(Text(Con().MirrorLine(25)), "");
      EXPECT_EQ(Con().WindowBottom, 25);
      continue;
    }
    const std::string line = Text(Con().MirrorLine(25));
    EXPECT_EQ(line.substr(0, 6), " User ");
    EXPECT_EQ(line.substr(6, c.Shown.size()), c.Shown);
    EXPECT_EQ(line.substr(53), "ALT (C)hat (K)ick e(X)it");
    for (int x = 1; x <= 79; ++x) {
      const bool name = x >= 7 && x < 7 + static_cast<int>(c.Shown.size());
      EXPECT_EQ(Con().Cell(x, 25).Attr, name ? BarHiColour : BarColour) << "column " << x;
    }
    EXPECT_EQ(Con().Cell(80, 25).Attr, 7) << "column 80 is not written";
    EXPECT_EQ(Con().WindowTop, 1);
    EXPECT_EQ(Con().WindowBottom, 24);
  }
}

// Keys of a session and what reaches the node: only SnoopStart at the beginning, an
// optional kick, and SnoopEnd while the node is still in use.
TEST_F(SnoopSessionTimingTest, KeysAndTheMessagesTheNodeGets) {
  struct Case {
    const char* Name;
    std::string SessionKeys;
    std::string DialogKeys;
    std::vector<uint8_t> Sent;
  };
  const std::string altK = "\x1bk", altX = "\x1bx";
  const Case cases[] = {
      {"escape", "\x1b", "", {SnoopStart, SnoopEnd}},
      {"alt-x", altX, "", {SnoopStart, SnoopEnd}},
      {"letters are not passed on", "hello" + altX, "", {SnoopStart, SnoopEnd}},
      {"kick declined keeps watching", altK + "\x1b", "n", {SnoopStart, SnoopEnd}},
      {"kick confirmed", altK, "y", {SnoopStart, KickUser, SnoopEnd}},
      // A sequence that is no key gives a 0 alone; the key after it is still a key.
      {"unknown sequence, then a kick", "\x1b[1;5Z" + altK, "y", {SnoopStart, KickUser, SnoopEnd}},
  };
  MakeFifo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    (void)RemoveFile(NodeQueueFile(State.NodeFiles.SystemPath(), TestNode));
    FreshKeyboard();
    State.LastSnooped = 0;
    TypeAndClose(c.SessionKeys);
    KeyFeed dialog(Con(), c.DialogKeys);
    Run();
    EXPECT_EQ(QueueTypes(), c.Sent);
    EXPECT_EQ(State.LastSnooped, 4242);
  }
}

TEST_F(SnoopSessionTimingTest, AltPCapturesWhatTheNodeSendsFromThenOn) {
  MakeFifo();
  State.Settings.TransferDir = Dir / "caps/";
  const std::string before = "\x1b[2JBefore the capture\r\n";
  const std::string during = "\x1b[1;31mCaptured \x01\xff bytes\r\n";
  WriteAll(NodeEnd.Fd, before);
  WriteAll(KeyWrite.Fd, "\x1bp");
  std::thread node([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteAll(NodeEnd.Fd, during);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteAll(KeyWrite.Fd, "\x1bx");
    KeyWrite.Reset();
  });
  // The box that says where the capture went, when the session ends.
  KeyFeed dialog(Con(), "\r");
  Run();
  node.join();
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(Dir / "caps"))
    made.push_back(e.path().filename().string());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rfind("capture-node3-", 0), 0u) << made[0];
  const auto bytes = ReadFileBytes(Dir / "caps/" + made[0]);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), during);
  const std::string out = Output();
  EXPECT_NE(out.find("CAPTURE ON"), std::string::npos);
  EXPECT_NE(out.find("Capture saved in"), std::string::npos);
  EXPECT_EQ(QueueTypes(), (std::vector<uint8_t>{SnoopStart, SnoopEnd}));
}

TEST_F(SnoopSessionTimingTest, TheStatusLineMarksARunningCapture) {
  DrawSnoopStatus(Con(), State.BbsConfig, "A caller with a thirty-letter!", true);
  const std::string line = Text(Con().MirrorLine(25));
  EXPECT_EQ(line.substr(6, 30), "A caller with a thirty-letter!");
  EXPECT_EQ(line.substr(40, 10), "CAPTURE ON");
  EXPECT_EQ(Con().Cell(41, 25).Attr, 0x4F);
  EXPECT_EQ(line.substr(53), "ALT (C)hat (K)ick e(X)it");
}

TEST_F(SnoopSessionTimingTest, SessionScreenAndWhatItLeavesBehind) {
  MakeFifo();
  WriteAll(NodeEnd.Fd, "\x1b[2J\x1b[1;33mWelcome\x1b[0m\r\n");
  TypeAndClose("\x1b");
  Run();
  const std::string out = Output();
  EXPECT_NE(out.find("\x1b]0;Warden/Snoop 3\x07"), std::string::npos);
  EXPECT_EQ(Text(Con().MirrorLine(1)), "Welcome");
  EXPECT_EQ(Con().Cell(1, 1).Attr, 0x0E);
  EXPECT_EQ(Text(Con().MirrorLine(25)).substr(0, 9), " User Bob");
  // The whole screen scrolls again, the cursor waits on the last line in grey.
  EXPECT_EQ(Con().WindowTop, 1);
  EXPECT_EQ(Con().WindowBottom, 25);
  EXPECT_EQ(Con().CursorX, 1);
  EXPECT_EQ(Con().CursorY, 25);
  EXPECT_EQ(Con().TextAttr, 7);
}

// Every line the node sent, in order: the ones that scrolled off and then the screen.
std::string Drawn(TConsoleScrollback& con) {
  std::vector<std::string> lines;
  for (int i = 0; i < con.ScrollCount; ++i) lines.push_back(Text(con.ScrollLine(i + 1)));
  for (int y = 1; y <= 24; ++y) lines.push_back(Text(con.MirrorLine(y)));
  std::size_t first = 0;
  while (first < lines.size() && lines[first].rfind("row ", 0) != 0) ++first;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) text += lines[i] + "\n";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(SnoopSessionTimingTest, BurstArrivesInBoundedReadsAllInOrder) {
  std::string burst;
  for (int row = 0; burst.size() < 10000; ++row) {
    char line[32];
    std::snprintf(line, sizeof line, "row %05d\r\n", row);
    burst += line;
  }
  burst.resize(10000);
  // The keyboard is looked at once after each read: the number of keys before Escape
  // decides how many reads the session makes.
  struct Case {
    const char* Name;
    std::string Keys;
    std::size_t DrawnBytes;
  };
  const Case cases[] = {
      {"one read", "\x1b", TSnoopSession::ReceiveSize},
      {"three reads", "ab\x1b", burst.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshConsole();
    FreshKeyboard();
    MakeFifo();
    Con().ScrollEnabled = true;
    WriteAll(NodeEnd.Fd, burst);
    TypeAndClose(c.Keys);
    Run();
    // The bytes as lines on a screen: no line ends in a blank.
    std::string want;
    for (char ch : burst.substr(0, c.DrawnBytes)) {
      if (ch == '\r') continue;
      if (ch == '\n')
        while (!want.empty() && want.back() == ' ') want.pop_back();
      want += ch;
    }
    while (!want.empty() && (want.back() == '\n' || want.back() == ' ')) want.pop_back();
    EXPECT_EQ(Drawn(Con()), want);
    NodeEnd.Reset();
    ASSERT_TRUE(RemoveFile(Prefix() + std::to_string(TestNode)));
  }
}

TEST_F(SnoopSessionTimingTest, NodeGoingIdleEndsTheSessionWithoutSnoopEnd) {
  MakeFifo();
  RefreshInterval = 5;
  // Plays the node's caller hanging up once the snoop has been asked for.
  std::atomic<bool> done{false};
  std::thread caller([&] {
    const std::string queue = NodeQueueFile(State.NodeFiles.SystemPath(), TestNode);
    for (int i = 0; i < 500 && !done; ++i) {
      if (!ReadFileBytes(queue).empty()) {
        WriteStatus(false, "");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  Run();
  done = true;
  caller.join();
  EXPECT_EQ(QueueTypes(), std::vector<uint8_t>{SnoopStart});
  EXPECT_EQ(State.LastSnooped, 4242);
}

// A snoop request that cannot be put in the node's queue: the node is never asked, so the
// sysop is told so at once instead of waiting for a pipe and being asked to try again.
TEST_F(SnoopSessionTimingTest, RequestThatCannotBeQueuedIsReportedAtOnce) {
  State.LastSnooped = 17;
  const std::string queue = NodeQueueFile(State.NodeFiles.SystemPath(), TestNode);
  ASSERT_EQ(symlink((Dir / "missing").c_str(), queue.c_str()), 0);
  MakeFifo();
  TypeAndClose("");
  KeyFeed ok(Con(), " ");
  Run();
  EXPECT_NE(Output().find("Unable to write to the message queue of node 3"), std::string::npos);
  EXPECT_EQ(Output().find("Unable to establish a session"), std::string::npos);
  EXPECT_EQ(Output().find("User"), std::string::npos);
  EXPECT_FALSE(FileIsPresent(Dir / "missing"));
  EXPECT_EQ(State.LastSnooped, 17);
}

TEST_F(SnoopSessionTimingTest, NoPipeGivesUpAndLeavesLastSnoopedAlone) {
  State.LastSnooped = 17;
  ConnectTimeout = 20;
  KeyFeed ok(Con(), " ");
  Run();
  EXPECT_NE(Output().find("Unable to establish a session.  Try again"), std::string::npos);
  EXPECT_EQ(QueueTypes(), std::vector<uint8_t>{SnoopStart});
  EXPECT_EQ(State.LastSnooped, 17);
}

}  // namespace
}  // namespace warden
