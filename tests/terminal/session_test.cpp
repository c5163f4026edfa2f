// The session's pieces on a socketpair and the console mirror: the bytes keys put on the
// wire, the RLOGIN handshake, the ZModem start check, the status bar and the ALT keys.
#include "terminal/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "file_text.h"
#include "support/clock.h"
#include "support/new_file.h"
#include "support/text_utils.h"
#include "temp_dir.h"
#include "terminal/reply_link.h"

namespace warden {
namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(SessionKeysTest, ExtendedKeysSendTheRemoteSequences) {
  struct Case {
    uint8_t Scan;
    std::string Wire;
  };
  const Case cases[] = {
      {59, "\x1bOP"},
      {60, "\x1bOQ"},
      {61, "\x1bOR"},
      {62, "\x1bOS"},
      {63, "\x1bOt"},
      {64, "\x1b[17~"},
      {65, "\x1b[18~"},
      {66, "\x1b[19~"},
      {67, "\x1b[20~"},
      {68, "\x1b[21~"},
      {71, "\x1b[H"},
      {72, "\x1b[A"},
      {73, "\x1b[V"},
      {75, "\x1b[D"},
      {77, "\x1b[C"},
      {79, "\x1b[K"},
      {80, "\x1b[B"},
      {81, "\x1b[U"},
      {82, Bytes({27, '[', 64})},
      {83, Bytes({127})},
      // Keys the session has no bytes for.
      {133, ""},
      {134, ""},
      {16, ""},
      {115, ""},
      {116, ""},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyBytes(0, c.Scan), c.Wire) << int(c.Scan);
}

TEST(SessionKeysTest, OrdinaryKeysGoAsTheyAre) {
  EXPECT_EQ(KeyBytes('\r', 0), "\r");
  EXPECT_EQ(KeyBytes('a', 0), "a");
  EXPECT_EQ(KeyBytes(27, 0), "\x1b");
  EXPECT_EQ(KeyBytes(255, 0), Bytes({255}));
}

TEST(SessionKeysTest, RloginHandshakeIsPasswordThenUser) {
  PhoneEntry e;
  e.User = "sysop";
  e.Password = "secret";
  EXPECT_EQ(RloginHandshake(e), std::string("\0secret\0sysop\0ansi/57600\0", 25));
}

TEST(SessionKeysTest, DefaultPortsByProtocol) {
  PhoneEntry e;
  for (auto [proto, port] : {std::pair{1, 23}, {2, 513}, {3, 22}}) {
    e.Protocol = static_cast<uint8_t>(proto);
    e.Port = 0;
    EXPECT_EQ(CallPort(e), port);
    e.Port = 2323;
    EXPECT_EQ(CallPort(e), 2323);
  }
}

TEST(SessionKeysTest, ZmodemStartNeedsZdleB0AndOneMoreByte) {
  struct Case {
    std::string Block;
    int At;
    ZmodemStart Want;
  };
  const Case cases[] = {
      {"**\x18"
       "B00000",
       2, ZmodemStart::Download},
      {"**\x18"
       "B01000",
       2, ZmodemStart::Upload},
      {"**\x18"
       "B02000",
       2, ZmodemStart::Other},
      {"**\x18"
       "B0",
       2, ZmodemStart::None},  // among the last three bytes
      {"**\x18"
       "B01",
       2, ZmodemStart::Upload},  // exactly three bytes after
      {"\x18"
       "B",
       0, ZmodemStart::None},
      {"\x18"
       "A00",
       0, ZmodemStart::None},
      {"\x18"
       "B10",
       0, ZmodemStart::None},
      {"xB00", 0, ZmodemStart::None},
  };
  for (const Case& c : cases) {
    const auto* b = reinterpret_cast<const uint8_t*>(c.Block.data());
    EXPECT_EQ(ZmodemStartAt(b, static_cast<int32_t>(c.Block.size()), c.At), c.Want) << c.Block;
  }
}

// A session on one end of a socketpair, drawing into the mirror of a test console.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    Client.BookFile = Dir / "warden.phn";
    InitPhoneBook(Client.Book);
    Config.Bytes[BbsConfig::OffStatusBarColor2] = 0x3F;
    Client.Book[5].Name = "Test";
    Client.Book[5].Address = "127.0.0.1";
    Client.Book[5].User = "sysop";
    Client.Book[5].Password = "pw";
    Session = std::make_unique<TTerminalSession>(Client, Client.Book[5]);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Session->Socket = std::make_unique<TSocket>(SessionBufSize, SessionBufSize);
    ASSERT_TRUE(Session->Socket->Attach(fds[0]));
    Peer = fds[1];
    Session->Emulator = std::make_unique<TTermAnsi>(Tc.Con, Session->Socket.get());
  }
  void TearDown() override {
    if (Peer >= 0) close(Peer);
  }

  // What reached the far end within a short wait.
  std::string Wire() {
    std::string got;
    char buf[512];
    pollfd p{Peer, POLLIN, 0};
    while (poll(&p, 1, 50) == 1) {
      const ssize_t n = read(Peer, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  void Key(uint8_t key, uint8_t scan = 0) {
    Session->HandleKey(key, scan);
    Session->Socket->FlushBuffer();
  }

  void Feed(const std::string& bytes) {
    Session->Receive(reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<int32_t>(bytes.size()));
  }

  test::TTempDir Dir;
  TestConsole Tc;
  TInput Keyboard{-1, -1};
  BbsConfig Config;
  TTerminalClient Client{Tc.Con, Keyboard, Config, TerminalSettings{"/tmp/", true}};
  std::unique_ptr<TTerminalSession> Session;
  int Peer = -1;
};

TEST_F(SessionTest, KeysReachTheWireWithTelnetDoubling) {
  Session->Socket->TelnetMode = true;
  Key('\r');
  EXPECT_EQ(Wire(), "\r");
  Key(0, Key::Up);
  EXPECT_EQ(Wire(), "\x1b[A");
  Key(0, Key::Delete);
  EXPECT_EQ(Wire(), Bytes({127}));
  Key(255);
  EXPECT_EQ(Wire(), Bytes({255, 255}));
}

// A host that reads nothing never holds the session up: keys wait in a bounded queue, the
// ones beyond it are refused with a beep (and not sent later), the emulator's answers are
// dropped while keys wait, and once the host reads, the keys taken arrive whole, in order.
TEST_F(SessionTest, AHostThatReadsNothingGetsTheKeysTakenAndNoMore) {
  TSocket& socket = *Session->Socket;
  socket.PendingLimit = 64;
  const int small = 4096;
  ASSERT_EQ(setsockopt(socket.Handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Session->Replies = std::make_unique<TReplyLink>(socket);
  Session->Emulator = std::make_unique<TTermAnsi>(Tc.Con, Session->Replies.get());

  // The host asks for the cursor while it still reads: the answer goes.
  Feed("\x1b[6n");
  EXPECT_EQ(Wire(), "\x1b[1;1R");

  Tc.ClearOutput();
  std::string taken;
  int keys = 0;
  for (; keys < 10000000 && Tc.Output().find('\a') == std::string::npos; ++keys) {
    const std::string before = Tc.Output();
    const uint8_t key = static_cast<uint8_t>('a' + keys % 26);
    EXPECT_TRUE(Session->HandleKey(key, 0));
    if (Tc.Output() == before) taken += static_cast<char>(key);
  }
  ASSERT_NE(Tc.Output().find('\a'), std::string::npos) << "no key was ever refused";
  EXPECT_EQ(Tc.Output(), "\a");
  EXPECT_TRUE(socket.Connected);
  EXPECT_EQ(socket.PendingOutput(), 64) << "the queue is full, and not beyond";

  // Requests meanwhile get no answer: the queue stays the keys'.
  Feed("\x1b[6n\x1b[6n");
  EXPECT_EQ(socket.PendingOutput(), 64);
  // The refused key stays refused: it is not in the queue behind the others.
  Tc.ClearOutput();
  EXPECT_TRUE(Session->HandleKey('!', 0));
  EXPECT_EQ(Tc.Output(), "\a");

  // The host reads: everything taken arrives, and nothing else.
  std::string wire;
  for (int round = 0; round < 10000 && socket.PendingOutput() > 0; ++round) {
    wire += Wire();
    socket.PumpOutput();
  }
  wire += Wire();
  EXPECT_EQ(socket.PendingOutput(), 0);
  EXPECT_EQ(wire.size(), taken.size());
  EXPECT_TRUE(wire == taken) << "the keys taken arrive whole and in order";
  Feed("\x1b[6n");
  EXPECT_EQ(Wire(), "\x1b[1;1R") << "a host that reads again gets its answers";
}

TEST_F(SessionTest, AltLSendsTheNameThenThePasswordAtThePrompt) {
  Key(0, SessionKey::Login);
  EXPECT_EQ(Wire(), "sysop\r");
  EXPECT_TRUE(Session->LoginPending());
  Feed("sysop\r\n");
  EXPECT_EQ(Wire(), "");
  Feed("PASSWO");
  EXPECT_EQ(Wire(), "");
  Feed("RD: ");
  EXPECT_EQ(Wire(), "pw\r");
  EXPECT_FALSE(Session->LoginPending());
}

TEST_F(SessionTest, PasswordFollowsAQuietReplyOrNoReplyInTime) {
  // A reply without a prompt, then quiet.
  Session->StartLogin(1000);
  EXPECT_EQ(Wire(), "sysop\r");
  Feed("Name accepted\r\n");
  Session->ServiceLogin(1001);
  EXPECT_EQ(Wire(), "");
  // Receive noted the reply on the real clock; quiet is counted from then.
  Session->ServiceLogin(INT64_MAX / 2);
  EXPECT_EQ(Wire(), "pw\r");

  // No reply at all: the password goes when the wait gives up.
  Session->StartLogin(5000);
  EXPECT_EQ(Wire(), "sysop\r");
  Session->ServiceLogin(5000 + TTerminalSession::LoginGiveUpMs - 1);
  EXPECT_EQ(Wire(), "");
  Session->ServiceLogin(5000 + TTerminalSession::LoginGiveUpMs);
  EXPECT_EQ(Wire(), "pw\r");
  EXPECT_FALSE(Session->LoginPending());
}

TEST_F(SessionTest, AltLWithoutBothPartsSendsNothing) {
  Session->Entry.Password.clear();
  Key(0, SessionKey::Login);
  EXPECT_EQ(Wire(), "");
  EXPECT_FALSE(Session->LoginPending());
  Session->Entry.Password = "pw";
  Session->Entry.User.clear();
  Key(0, SessionKey::Login);
  EXPECT_EQ(Wire(), "");
  EXPECT_FALSE(Session->HandleKey(0, SessionKey::Quit));
}

TEST_F(SessionTest, StatusBarTakesLine25AndErasingGivesItBack) {
  Session->DrawSessionStatus(false);
  const std::string bar = PadCenter(SessionStatusText, 80, ' ', true);
  EXPECT_EQ(Tc.Line(25), bar);
  EXPECT_EQ(Tc.AttrAt(2, 25), 0x3F);
  EXPECT_EQ(Tc->WindowBottom, 24);

  Session->Entry.StatusBar = false;
  Session->DrawSessionStatus(false);
  EXPECT_EQ(Tc.Line(25), bar) << "without erase nothing changes";
  Session->DrawSessionStatus(true);
  EXPECT_EQ(Tc.Line(25), std::string(80, ' '));
  EXPECT_EQ(Tc->WindowBottom, 25);
}

TEST_F(SessionTest, TimingSwitchingTheStatusBarInTheEditorShowsAtOnce) {
  const std::string bar = PadCenter(SessionStatusText, 80, ' ', true);
  Client.Book[5].StatusBar = false;
  Session->Entry.StatusBar = false;
  Session->DrawSessionStatus(true);
  ASSERT_EQ(Tc.Line(25), std::string(80, ' '));
  {
    KeyFeed keys(Tc.Con, KeyParts{"s\x1b", "y"});
    Session->EditSessionEntry();
  }
  EXPECT_TRUE(Session->Entry.StatusBar);
  EXPECT_EQ(Tc.Line(25), bar);
  EXPECT_EQ(Tc->WindowBottom, 24);
  {
    KeyFeed keys(Tc.Con, KeyParts{"s\x1b", "y"});
    Session->EditSessionEntry();
  }
  EXPECT_FALSE(Session->Entry.StatusBar);
  EXPECT_EQ(Tc.Line(25), std::string(80, ' '));
  EXPECT_EQ(Tc->WindowBottom, 25);
  PhoneBook onDisk;
  LoadPhoneBook(onDisk, Client.BookFile);
  EXPECT_FALSE(onDisk[5].StatusBar);
}

TEST_F(SessionTest, ReceivedBytesAreDrawnAndCaptured) {
  Client.Settings.AutoZmodem = false;
  Feed("Hello\r\nWorld");
  EXPECT_EQ(Tc.Trimmed(1), "Hello");
  EXPECT_EQ(Tc.Trimmed(2), "World");
  EXPECT_TRUE(Tc->ScrollEnabled);
}

TEST_F(SessionTest, AltPCapturesWhatArrivesAndSaysWhereItWent) {
  Client.Settings.TransferDir = Dir / "downloads/";
  Session->DrawSessionStatus(false);
  EXPECT_EQ(Tc.Trimmed(25), " " + std::string(SessionStatusText));
  Key(0, SessionKey::Capture);
  ASSERT_TRUE(Session->Capture.Running());
  const std::string path = Session->Capture.Path();
  EXPECT_EQ(path.rfind(Dir / "downloads/capture-Test-", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".ans");
  // The status bar says so, the marker in its own colour.
  EXPECT_EQ(Tc.Trimmed(25), CaptureStatusText);
  const int mark = static_cast<int>(Tc.Line(25).find(CaptureMarkText)) + 1;
  EXPECT_EQ(Tc.AttrAt(mark, 25), CaptureMarkAttr);
  EXPECT_EQ(Tc.AttrAt(mark + 12, 25), 0x3F);
  const std::string bytes =
      "\x1b[1;33mYellow\r\n\x18"
      "B00\xff\x01";
  Session->CaptureBlock(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int32_t>(bytes.size()));
  // Nothing went to the remote for the key.
  EXPECT_EQ(Wire(), "");
  {
    KeyFeed keys(Tc.Con, "\r");
    Tc.ClearOutput();
    Key(0, SessionKey::Capture);
    EXPECT_NE(Tc.Output().find(MessageWithPath("Capture saved in ", path)), std::string::npos);
  }
  EXPECT_FALSE(Session->Capture.Running());
  EXPECT_EQ(Tc.Trimmed(25), " " + std::string(SessionStatusText));
  EXPECT_EQ(test::FileText(path), bytes);
  // A second capture is a new file; the first stays as it is.
  Key(0, SessionKey::Capture);
  ASSERT_TRUE(Session->Capture.Running());
  EXPECT_NE(Session->Capture.Path(), path);
  Session->Capture.Stop();
  EXPECT_EQ(test::FileText(path), bytes);
}

TEST_F(SessionTest, ACaptureThatCannotStartSaysWhy) {
  Client.Settings.TransferDir = Dir / "missing/parent/";
  KeyFeed keys(Tc.Con, "\r");
  Tc.ClearOutput();
  Key(0, SessionKey::Capture);
  EXPECT_FALSE(Session->Capture.Running());
  EXPECT_NE(Tc.Output().find("Unable to make the directory " + Dir / "missing/parent/"),
            std::string::npos);
}

TEST_F(SessionTest, AutomaticZmodemStartCallsTheTransferScreens) {
  std::vector<std::string> started;
  Client.Transfers.Download = [&](TSocketBase& s) {
    EXPECT_EQ(&s, Session->Socket.get());
    started.push_back("down");
    return false;
  };
  Client.Transfers.Upload = [&](TSocketBase&, bool) {
    started.push_back("up");
    return false;
  };
  Feed(
      "ab**\x18"
      "B00000000");
  EXPECT_EQ(started, std::vector<std::string>{"down"});
  // The header that started it is not drawn, neither its "**" nor the rest.
  EXPECT_EQ(Tc.Trimmed(1), "ab");
  Feed(
      "**\x18"
      "B0100000023be50\r\x8a\x11$ ");
  EXPECT_EQ(started, (std::vector<std::string>{"down", "up"}));
  // What follows the header is the remote's own output.
  EXPECT_EQ(Tc.Trimmed(1), "ab$");
  // At the end of a block the bytes are only shown.
  Feed(
      "\r\nxy\x18"
      "B");
  EXPECT_EQ(started.size(), 2u);
  // (the emulator itself shows CAN as nothing)
  EXPECT_EQ(Tc.Trimmed(2), "xyB");

  Client.Settings.AutoZmodem = false;
  Feed(
      "**\x18"
      "B00000000");
  EXPECT_EQ(started.size(), 2u);
}

// The screen a session shows for a stream with automatic ZModem on: the console, its
// history and the transfers started, for the stream cut into blocks of one size.
struct ReceivedScreen {
  std::vector<std::string> Lines;  // characters and attributes of lines 1-25
  std::vector<std::string> History;
  int CursorX = 0, CursorY = 0;
  std::string Terminal;  // every byte written to the terminal
  std::string Started;   // 'd' and 'u' per transfer, in order
};

std::string CellsText(const TCell* cells) {
  std::string text;
  for (int x = 0; x < ScreenCols; ++x) {
    text.push_back(static_cast<char>(cells[x].Ch));
    text.push_back(static_cast<char>(cells[x].Attr));
  }
  return text;
}

ReceivedScreen FinishScreen(TestConsole& tc, std::string started) {
  ReceivedScreen screen;
  for (int y = 1; y <= 25; ++y) screen.Lines.push_back(CellsText(tc->MirrorLine(y)));
  for (int n = 1; n <= tc->ScrollCount; ++n) screen.History.push_back(CellsText(tc->ScrollLine(n)));
  screen.CursorX = tc->CursorX;
  screen.CursorY = tc->CursorY;
  screen.Terminal = tc.Output();
  screen.Started = std::move(started);
  return screen;
}

// The session's Receive, the stream cut into blocks of `block` bytes.
ReceivedScreen SessionScreen(const std::string& stream, size_t block) {
  TestConsole tc;
  TInput keyboard{-1, -1};
  BbsConfig config;
  TTerminalClient client{tc.Con, keyboard, config, TerminalSettings{"/tmp/", true}};
  std::string started;
  client.Transfers.Download = [&](TSocketBase&) {
    started += 'd';
    return false;
  };
  client.Transfers.Upload = [&](TSocketBase&, bool) {
    started += 'u';
    return false;
  };
  TTerminalSession session(client, client.Book[1]);
  session.Socket = std::make_unique<TSocket>(SessionBufSize, SessionBufSize);
  session.Emulator = std::make_unique<TTermAnsi>(tc.Con);
  tc->SetWindow(1, 1, 80, 24, false);
  tc.ClearOutput();
  for (size_t at = 0; at < stream.size(); at += block) {
    const size_t n = std::min(block, stream.size() - at);
    session.Receive(reinterpret_cast<const uint8_t*>(stream.data()) + at, static_cast<int32_t>(n));
  }
  return FinishScreen(tc, started);
}

// The same blocks handed to the emulator one byte at a time, each start's ZDLE left out.
ReceivedScreen BytewiseScreen(const std::string& stream, size_t block) {
  TestConsole tc;
  tc->ScrollEnabled = true;
  TTermAnsi term(tc.Con);
  tc->SetWindow(1, 1, 80, 24, false);
  tc.ClearOutput();
  std::string started;
  for (size_t at = 0; at < stream.size(); at += block) {
    const auto* b = reinterpret_cast<const uint8_t*>(stream.data()) + at;
    const auto n = static_cast<int32_t>(std::min(block, stream.size() - at));
    // Which bytes are not drawn: the ZDLE of a start of another type; the whole header of
    // a transfer's start, with up to two "*" before it.
    std::vector<bool> hidden(static_cast<size_t>(n), false);
    std::vector<ZmodemStart> starts(static_cast<size_t>(n), ZmodemStart::None);
    for (int32_t i = 0; i < n; ++i) {
      const ZmodemStart start = ZmodemStartAt(b, n, i);
      if (start == ZmodemStart::None || hidden[static_cast<size_t>(i)]) continue;
      starts[static_cast<size_t>(i)] = start;
      if (start == ZmodemStart::Other) {
        hidden[static_cast<size_t>(i)] = true;
        continue;
      }
      for (int32_t k = i - 1;
           k >= 0 && k >= i - 2 && b[k] == '*' && !hidden[static_cast<size_t>(k)]; --k)
        hidden[static_cast<size_t>(k)] = true;
      const int32_t end = ZmodemHeaderEnd(b, n, i);
      for (int32_t k = i; k < end; ++k) hidden[static_cast<size_t>(k)] = true;
    }
    for (int32_t i = 0; i < n; ++i) {
      if (starts[static_cast<size_t>(i)] == ZmodemStart::Download) started += 'd';
      if (starts[static_cast<size_t>(i)] == ZmodemStart::Upload) started += 'u';
      if (starts[static_cast<size_t>(i)] != ZmodemStart::None) tc->BufFlush();
      if (!hidden[static_cast<size_t>(i)]) term.ProcessChar(b[i]);
    }
    tc->BufFlush();
  }
  return FinishScreen(tc, started);
}

TEST(SessionReceiveTest, AutomaticZmodemShowsWhatByteByByteShows) {
  // Bare line feeds (which get a CR when read byte by byte), "\e[a;b D" (passed on only
  // then), colours, scrolling into the history, and starts that are real, of another
  // type, too near the end of a block or cut by a block's end.
  std::string stream;
  for (int i = 0; i < 60; ++i) {
    stream += "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\n";
    if (i % 7 == 0) stream += "\x1b[0;1 D\x1b[2;5 Dbare\nlf\r\n";
    if (i % 5 == 0)
      stream +=
          "**\x18"
          "B00000000000000\r\n";
    if (i % 6 == 0)
      stream +=
          "**\x18"
          "B0100000000\r\x18\nafter can\x18"
          "B1x\x18"
          "Bz";
    if (i % 9 == 0)
      stream +=
          "\x18"
          "B02 other\r\n\x1b[A\x1b[3C\x1b[K\x18";
  }
  stream +=
      "tail\x18"
      "B0";
  for (size_t block :
       {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{17}, size_t{64}, size_t{4096}}) {
    const ReceivedScreen want = BytewiseScreen(stream, block);
    const ReceivedScreen got = SessionScreen(stream, block);
    EXPECT_EQ(got.Lines, want.Lines) << "blocks of " << block;
    EXPECT_EQ(got.History, want.History) << "blocks of " << block;
    EXPECT_EQ(got.CursorX, want.CursorX) << "blocks of " << block;
    EXPECT_EQ(got.CursorY, want.CursorY) << "blocks of " << block;
    EXPECT_EQ(got.Terminal, want.Terminal) << "blocks of " << block;
    EXPECT_EQ(got.Started, want.Started) << "blocks of " << block;
    if (block >= 64) {
      EXPECT_GE(want.Started.size(), 10u) << "the stream starts transfers";
    }
    EXPECT_GT(want.History.size(), 20u);
  }
}

// A listener on a free loopback port that never accepts: connecting to it succeeds.
struct Listener {
  Listener() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(Fd, 4) == 0 &&
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      Port = ntohs(a.sin_port);
  }
  ~Listener() { close(Fd); }
  // True when a connection is waiting.
  bool Called() {
    pollfd p{Fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  int Fd = -1;
  uint16_t Port = 0;
};

// Dial with typed keys on a client of its own (the keyboard reads the keys' pipe). Real
// time: a real connection on loopback, and the session's loop waits on the socket and the
// keyboard together.
class SessionTimingTest : public ::testing::Test {
 protected:
  void Dial(const std::string& keys, const PhoneEntry& entry) {
    KeyFeed feed(Tc.Con, keys);
    TInput& keyboard = feed.Keyboard();
    TTerminalClient client(Tc.Con, keyboard, Config, TerminalSettings{"/tmp/", true});
    client.BookFile = Dir / "warden.phn";
    client.Book = Book;
    Tc.ClearOutput();
    DialEntry(client, entry);
    Book = client.Book;
  }
  std::string Shown() { return Tc.Output(); }

  test::TTempDir Dir;
  TestConsole Tc;
  BbsConfig Config;
  PhoneBook Book;
};

TEST_F(SessionTimingTest, ASuccessfulCallIsCountedAndSaved) {
  Listener server;
  ASSERT_NE(server.Port, 0);
  InitPhoneBook(Book);
  PhoneEntry& e = Book[7];
  e.Name = "Loop";
  e.Address = "127.0.0.1";
  e.Port = server.Port;
  e.Calls = "41";
  Dial(Ext(SessionKey::Quit), Book[7]);
  EXPECT_NE(Shown().find("Connection terminated"), std::string::npos);
  EXPECT_EQ(Book[7].Calls, "42");
  EXPECT_EQ(Book[7].LastCall, PackedDateText(PackedNow(), 1));
  PhoneBook loaded;
  LoadPhoneBook(loaded, Dir / "warden.phn");
  EXPECT_EQ(loaded[7].Calls, "42");
  EXPECT_EQ(loaded[7].LastCall, Book[7].LastCall);

  // A sixth digit of the count is dropped.
  Book[7].Calls = "99999";
  Dial(Ext(SessionKey::Quit), Book[7]);
  EXPECT_EQ(Book[7].Calls, "10000");
}

TEST_F(SessionTimingTest, CallsThatCannotBeMadeSayWhyAndCountNothing) {
  Listener server;
  ASSERT_NE(server.Port, 0);
  InitPhoneBook(Book);
  const PhoneBook before = Book;
  struct Case {
    uint8_t Protocol;
    const char* User;
    const char* Password;
    const char* Message;
  };
  const Case cases[] = {
      {Protocol::Rlogin, "", "pw", "You must set a username/password to use RLOGIN"},
      {Protocol::Rlogin, "user", "", "You must set a username/password to use RLOGIN"},
      {Protocol::Ssh, "user", "pw", "Cannot use SSH; Cryptlib not detected"},
  };
  for (const Case& c : cases) {
    PhoneEntry e = Book[1];
    e.Address = "127.0.0.1";
    e.Port = server.Port;
    e.Protocol = c.Protocol;
    e.User = c.User;
    e.Password = c.Password;
    Dial("", e);
    EXPECT_NE(Shown().find(c.Message), std::string::npos) << c.Message;
    EXPECT_EQ(Shown().find("Connecting"), std::string::npos) << c.Message;
    EXPECT_FALSE(server.Called()) << c.Message;
  }
  EXPECT_EQ(Book, before);
}

TEST_F(SessionTimingTest, TheEntrysAddressFamilyChoosesTheAddress) {
  // A listener on ::1 only; "localhost" has both families.
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  const int only = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  InitPhoneBook(Book);
  PhoneEntry& e = Book[1];
  e.Address = "::1";
  e.Port = ntohs(a.sin6_port);
  e.IPType = IPType::V4;
  Dial(Ext(SessionKey::Quit), Book[1]);
  EXPECT_NE(Shown().find("Unable to connect"), std::string::npos) << "IPv4 only must not call ::1";
  EXPECT_EQ(Book[1].Calls, "0");
  e.IPType = IPType::V6;
  Dial(Ext(SessionKey::Quit), Book[1]);
  EXPECT_NE(Shown().find("Connection terminated"), std::string::npos);
  EXPECT_EQ(Book[1].Calls, "1");
  close(fd);
}

TEST_F(SessionTimingTest, ARefusedPortIsUnableToConnect) {
  uint16_t port = 0;
  {
    Listener gone;
    port = gone.Port;
  }
  InitPhoneBook(Book);
  PhoneEntry e = Book[1];
  e.Address = "127.0.0.1";
  e.Port = port;
  // The directory the call is made from.
  for (int y = 1; y <= 25; ++y) Tc->WriteXY(1, y, 7, PadRight("Directory " + IntToText(y), 80));
  Dial("", e);
  EXPECT_NE(Shown().find("Connecting: 127.0.0.1"), std::string::npos);
  EXPECT_NE(Shown().find("Unable to connect"), std::string::npos);
  EXPECT_EQ(Shown().find("Connection terminated"), std::string::npos);
  EXPECT_EQ(Book[1].Calls, "0");
  // Neither the notice nor the message is left on it.
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(Tc.Trimmed(y), "Directory " + IntToText(y)) << y;
}

TEST_F(SessionTimingTest, TheHistoryOfALaterCallHoldsNothingOfTheDirectory) {
  // A remote that greets each caller and keeps the line open until the caller hangs up.
  Listener server;
  ASSERT_NE(server.Port, 0);
  std::thread remote([&server] {
    for (int call = 0; call < 2; ++call) {
      const int fd = accept4(server.Fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const std::string greeting = "Remote greeting " + std::to_string(call) + "\r\n";
      (void)write(fd, greeting.data(), greeting.size());
      char scrap[256];
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, 5000) == 1 && read(fd, scrap, sizeof scrap) > 0) {
      }
      close(fd);
    }
  });
  InitPhoneBook(Book);
  Book[4].Name = "Loop";
  Book[4].Address = "127.0.0.1";
  Book[4].Port = server.Port;
  auto call = [&] {
    // ALT-X once the greeting has been drawn.
    KeyFeed keys(Tc.Con, KeyParts{"", "", Ext(SessionKey::Quit)});
    TInput& keyboard = keys.Keyboard();
    TTerminalClient client(Tc.Con, keyboard, Config, TerminalSettings{"/tmp/", true});
    client.BookFile = Dir / "warden.phn";
    client.Book = Book;
    DialEntry(client, client.Book[4]);
    Book = client.Book;
  };
  auto historyHas = [&](const std::string& text) {
    for (int n = 1; n <= Tc->ScrollCount; ++n) {
      std::string line;
      for (int x = 0; x < ScreenCols; ++x)
        line.push_back(static_cast<char>(Tc->ScrollLine(n)[x].Ch));
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  call();
  // What the directory shows between the calls, the message box over it included.
  Tc->SetWindow(1, 1, 80, 25, true);
  Tc->WriteXY(1, 3, 7, "Directory picture");
  call();
  remote.join();
  EXPECT_EQ(Book[4].Calls, "2");
  ASSERT_NE(Tc.Output().find("Remote greeting 1"), std::string::npos);
  EXPECT_FALSE(historyHas("Directory picture"));
  EXPECT_FALSE(historyHas("Connection terminated"));
  EXPECT_FALSE(Tc->ScrollEnabled) << "capture ends with the session";
}

}  // namespace
}  // namespace warden
