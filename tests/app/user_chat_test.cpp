#include "app/user_chat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "console/key_feed.h"
#include "console/test_console.h"
#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;
using Side = TUserChat::Side;

constexpr int TestNode = 5;
constexpr uint8_t Local = TUserChat::LocalColor, Remote = TUserChat::RemoteColor;

// Real time: the chat loop takes the user's bytes in batches timed on the real clock and
// waits for keys on a pipe between them.
class UserChatTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    ASSERT_TRUE(MakePath(Dir / "data"));
    ASSERT_TRUE(MakePath(NodeQueueDir(Files.SystemPath(), TestNode)));
    ASSERT_TRUE(MakePath(NodeQueueDir(Files.SystemPath(), SysopNode)));
    ASSERT_EQ(pipe(KeyPipe), 0);
    Keyboard = std::make_unique<TInput>(KeyPipe[0], KeyPipe[0]);
    Chat = std::make_unique<TUserChat>(Tc.Con, *Keyboard, Files);
    Tc->ClearScreen();
    Tc->CursorXY(1, 3);
  }
  void TearDown() override {
    Chat.reset();
    Keyboard.reset();
    for (int fd : KeyPipe)
      if (fd >= 0) close(fd);
  }

  // Types the keys and closes the keyboard behind them.
  void TypeAndClose(const std::string& keys) {
    ASSERT_EQ(write(KeyPipe[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(KeyPipe[1]);
    KeyPipe[1] = -1;
  }

  void Show(const std::string& text, Side side) {
    for (char c : text) Chat->ShowChar(static_cast<uint8_t>(c), side);
  }

  void WriteStatus(bool active, bool available, bool busy) {
    NodeStatus status;
    status.SetActive(active);
    status.SetUserName("Carol");
    status.SetAvailable(available);
    status.SetBusy(busy);
    ASSERT_TRUE(WriteFileBytes(NodeStatusFile(Files.DataPath(), TestNode), status.Bytes.data(),
                               NodeStatus::Size));
  }

  std::string Stream(int node) const {
    const auto bytes = ReadFileBytes(ChatStreamFile(Files.DataPath(), node));
    return std::string(bytes.begin(), bytes.end());
  }

  test::TTempDir Dir;
  TestConsole Tc;
  TNodeFiles Files{Dir.Slash(), Dir / "data/"};
  int KeyPipe[2] = {-1, -1};
  std::unique_ptr<TInput> Keyboard;
  std::unique_ptr<TUserChat> Chat;
};

TEST_F(UserChatTimingTest, UserLineInItsColourThenLineBreak) {
  Show("hello\r", Side::Remote);
  EXPECT_EQ(Tc.Trimmed(3), "hello");
  for (int x = 1; x <= 5; ++x) EXPECT_EQ(Tc.AttrAt(x, 3), Remote) << x;
  EXPECT_EQ(Tc->CursorX, 1);
  EXPECT_EQ(Tc->CursorY, 4);
  EXPECT_EQ(Chat->CurrentLine(), "");
}

TEST_F(UserChatTimingTest, WrapAtColumn79) {
  struct Case {
    const char* Name;
    std::string Typed;
    std::string Line3, Line4;
  };
  const std::string a70(70, 'a'), x79(79, 'x');
  const Case cases[] = {
      // The partial word leaves line 3 and starts line 4, followed by the new character.
      {"mid-word", a70 + " wordyabcd", a70, "wordyabcd"},
      {"no blank", x79 + "yz", x79, "yz"},
      {"short line stays", "two words", "two words", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tc->ClearScreen();
    Tc->CursorXY(1, 3);
    Chat->ShowChar('\r', Side::Local);
    Tc->ClearScreen();
    Tc->CursorXY(1, 3);
    Show(c.Typed, Side::Local);
    EXPECT_EQ(Tc.Trimmed(3), c.Line3);
    EXPECT_EQ(Tc.Trimmed(4), c.Line4);
    const std::string& last = c.Line4.empty() ? c.Line3 : c.Line4;
    EXPECT_EQ(Chat->CurrentLine(), last);
    EXPECT_EQ(Tc->CursorX, last.size() + 1);
    EXPECT_EQ(Tc->CursorY, c.Line4.empty() ? 3 : 4);
    if (!c.Line4.empty()) {
      EXPECT_EQ(Tc.AttrAt(1, 4), Local);
    }
  }
}

TEST_F(UserChatTimingTest, BackspaceAndOtherControlBytes) {
  const std::string dot(1, static_cast<char>(250));
  struct Case {
    const char* Name;
    std::string Typed;
    std::string Shown;
    std::string Line;
  };
  const Case cases[] = {
      {"backspace on an empty line draws nothing", "\b", "", ""},
      {"backspace takes the last character", "abc\b", "ab", "ab"},
      {"more backspaces than characters", "ab\b\b\bc", "c", "c"},
      {"line feed is nothing", "a\nb", "ab", "ab"},
      {"a bell or tab shows as a dot", "a\x07\tb", "a" + dot + dot + "b", "a" + dot + dot + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Chat->ShowChar('\r', Side::Remote);
    Tc->ClearScreen();
    Tc->CursorXY(1, 3);
    Tc.ClearOutput();
    Show(c.Typed, Side::Remote);
    EXPECT_EQ(Tc.Trimmed(3), c.Shown);
    EXPECT_EQ(Chat->CurrentLine(), c.Line);
    EXPECT_EQ(Tc->CursorX, c.Shown.size() + 1);
    EXPECT_EQ(Tc->CursorY, 3);
    if (c.Typed == "\b") {
      EXPECT_EQ(Tc.Output().find('\b'), std::string::npos);
    }
  }
}

// The chat loop on real stream files: what the node gets and what the sysop sees.
TEST_F(UserChatTimingTest, ConverseEndsOnEitherSide) {
  struct Case {
    const char* Name;
    std::string FromUser;
    std::string Keys;
    std::string ToUser;
    std::string Line3;
    Side EndedBy;
  };
  const Case cases[] = {
      // Escape from the user is ignored; the end byte stops at once.
      {"user ends", "hi\x1b!\xffzz", "", "", "hi!", Side::Remote},
      // Every key reaches the node, backspace on an empty line included; Escape is
      // followed by the end byte.
      {"sysop ends", "", "ok\b\b\b\x1b", "ok\b\b\b\x1b\xff", "", Side::Local},
      // Arrows and function keys are nobody's business in a chat.
      {"extended keys dropped", "", "x\x1b[Ay\x1bOP\x1b", "xy\x1b\xff", "xy", Side::Local},
      {"the keyboard gone ends the chat", "", "abc", "abc\xff", "abc", Side::Local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    const std::string out = ChatStreamFile(Files.DataPath(), TestNode);
    const std::string in = ChatStreamFile(Files.DataPath(), SysopNode);
    ASSERT_TRUE(
        WriteFileBytes(in, reinterpret_cast<const uint8_t*>(c.FromUser.data()), c.FromUser.size()));
    TFile outgoing, incoming;
    ASSERT_TRUE(RetryCreate(outgoing, out, 1, ModeShared));
    ASSERT_TRUE(RetryOpen(incoming, in, 1, ModeShared));
    // Without keys the keyboard stays open and silent.
    if (!c.Keys.empty()) TypeAndClose(c.Keys);
    EXPECT_EQ(Chat->Converse(outgoing, incoming), c.EndedBy);
    EXPECT_EQ(Stream(TestNode), c.ToUser);
    EXPECT_EQ(Tc.Trimmed(3), c.Line3);
  }
}

// On a UTF-8 console the sysop types UTF-8: the node, which speaks code page 437, gets
// the code page byte, and the sysop sees the character typed.
TEST_F(UserChatTimingTest, UTF8TypingReachesTheNodeAsCodePage437) {
  Tc->UTF8Mode = true;
  Keyboard->SetUTF8Mode(true);
  const std::string out = ChatStreamFile(Files.DataPath(), TestNode);
  const std::string in = ChatStreamFile(Files.DataPath(), SysopNode);
  ASSERT_TRUE(WriteFileBytes(in, nullptr, 0));
  TFile outgoing, incoming;
  ASSERT_TRUE(RetryCreate(outgoing, out, 1, ModeShared));
  ASSERT_TRUE(RetryOpen(incoming, in, 1, ModeShared));
  Tc.ClearOutput();
  TypeAndClose("caf\xc3\xa9 \xe2\x82\xac!\x1b");  // "café €!", the euro sign has no byte
  EXPECT_EQ(Chat->Converse(outgoing, incoming), Side::Local);
  EXPECT_EQ(Stream(TestNode), "caf\x82 !\x1b\xff");
  EXPECT_EQ(Tc.Trimmed(3), "caf\x82 !");
  EXPECT_NE(Tc.Output().find("caf\xc3\xa9 !"), std::string::npos);
}

TEST_F(UserChatTimingTest, NodeNotAvailableTouchesNothing) {
  struct Case {
    const char* Name;
    bool Written, Active, Available, Busy;
  };
  const Case cases[] = {
      {"no status file", false, true, true, false},
      {"idle", true, false, true, false},
      {"not accepting chats", true, true, false, false},
      {"busy in a door", true, true, true, true},
  };
  const std::string kept = "earlier";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    (void)RemoveFile(NodeStatusFile(Files.DataPath(), TestNode));
    if (c.Written) WriteStatus(c.Active, c.Available, c.Busy);
    ASSERT_TRUE(WriteFileBytes(ChatStreamFile(Files.DataPath(), TestNode),
                               reinterpret_cast<const uint8_t*>(kept.data()), kept.size()));
    Tc.ClearOutput();
    KeyFeed ok(Tc.Con, "\r");
    Chat->Run(TestNode);
    EXPECT_NE(Tc.Output().find("User is not available for chat (in chat or door?)"),
              std::string::npos);
    EXPECT_EQ(Stream(TestNode), kept);
    EXPECT_FALSE(FileIsPresent(NodeStatusFile(Files.DataPath(), SysopNode)));
    EXPECT_FALSE(FileIsPresent(NodeQueueFile(Files.SystemPath(), TestNode)));
  }
}

// The wait for the node's answer takes messages from the monitor's queue one by one: an
// answer ends it, anything else is dropped and the wait goes on.
TEST_F(UserChatTimingTest, AnswerEndsTheWaitOtherMessagesDoNot) {
  constexpr uint8_t Other = 7;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Queued;
    std::size_t LeftOver;  // messages still waiting to be fetched afterwards
  };
  const Case cases[] = {
      {"answer first", {ChatAnswer, Other}, 1},
      {"answer behind another message", {Other, ChatAnswer, Other}, 1},
      {"no answer", {Other, Other}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Files = TNodeFiles(Dir.Slash(), Dir / "data/");
    SetUp();
    WriteStatus(true, true, false);
    std::vector<uint8_t> queue;
    for (uint8_t type : c.Queued) {
      NodeMessage message;
      message.SetFromNode(TestNode);
      message.SetType(type);
      queue.insert(queue.end(), message.Bytes.begin(), message.Bytes.end());
    }
    ASSERT_TRUE(WriteFileBytes(NodeQueueFile(Files.SystemPath(), SysopNode), queue));
    Chat->AnswerPolls = 4;
    TypeAndClose("\x1b");
    Chat->Run(TestNode);
    EXPECT_EQ(Files.PendingCount(), c.LeftOver);
    EXPECT_NE(Tc.Output().find("Chat mode engaged"), std::string::npos);
    EXPECT_FALSE(FileIsPresent(NodeStatusFile(Files.DataPath(), SysopNode)));
    EXPECT_EQ(Stream(TestNode), "");
  }
}

// A request that cannot be put in the node's queue is never answered: no chat screen and no
// ten-second wait, but a message, and the pseudo-node record is gone again.
TEST_F(UserChatTimingTest, RequestThatCannotBeQueuedOpensNoChat) {
  WriteStatus(true, true, false);
  const std::string queue = NodeQueueFile(Files.SystemPath(), TestNode);
  ASSERT_EQ(symlink((Dir / "missing").c_str(), queue.c_str()), 0);
  Chat->AnswerPolls = 2;
  TypeAndClose("");
  Tc.ClearOutput();
  KeyFeed ok(Tc.Con, "\r");
  Chat->Run(TestNode);
  EXPECT_NE(Tc.Output().find("Unable to write to the message queue of node 5"), std::string::npos);
  EXPECT_EQ(Tc.Output().find("Chat mode engaged"), std::string::npos);
  EXPECT_FALSE(FileIsPresent(NodeStatusFile(Files.DataPath(), SysopNode)));
  EXPECT_FALSE(FileIsPresent(ChatStreamFile(Files.DataPath(), TestNode)));
  EXPECT_FALSE(FileIsPresent(Dir / "missing"));
}

TEST_F(UserChatTimingTest, UnansweredRequestStillOpensTheChat) {
  WriteStatus(true, true, false);
  Chat->AnswerPolls = 2;
  TypeAndClose("hi\x1b");
  Chat->Run(TestNode);
  const auto queue = ReadFileBytes(NodeQueueFile(Files.SystemPath(), TestNode));
  ASSERT_EQ(queue.size(), static_cast<std::size_t>(NodeMessage::Size));
  EXPECT_EQ(queue[NodeMessage::OffType], ChatRequest);
  EXPECT_EQ(queue[NodeMessage::OffFromNode], SysopNode);
  // The pseudo-node record and both streams are gone, the screen is left clear.
  EXPECT_FALSE(FileIsPresent(NodeStatusFile(Files.DataPath(), SysopNode)));
  EXPECT_FALSE(FileIsPresent(ChatStreamFile(Files.DataPath(), TestNode)));
  EXPECT_FALSE(FileIsPresent(ChatStreamFile(Files.DataPath(), SysopNode)));
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(Tc.Trimmed(y), "") << y;
  // The header named whom the sysop was talking with, and where.
  EXPECT_NE(Tc.Output().find("Chat mode engaged with Carol on node 5"), std::string::npos);
}

TEST_F(UserChatTimingTest, KeysAreSeenBetweenBatchesOfAStreamThatNeverPauses) {
  // A megabyte the user's side has sent and the sysop's Escape typed meanwhile: the chat
  // ends after one batch, not after the whole stream.
  const std::string in = ChatStreamFile(Files.DataPath(), SysopNode);
  const std::vector<uint8_t> flood(1 << 20, 'a');
  ASSERT_TRUE(WriteFileBytes(in, flood));
  TFile outgoing, incoming;
  ASSERT_TRUE(RetryCreate(outgoing, ChatStreamFile(Files.DataPath(), TestNode), 1, ModeShared));
  ASSERT_TRUE(RetryOpen(incoming, in, 1, ModeShared));
  TypeAndClose("\x1b");
  EXPECT_EQ(Chat->Converse(outgoing, incoming), Side::Local);
  EXPECT_LE(incoming.PositionInRecords(), 2 * TUserChat::BatchBytes);
  EXPECT_EQ(Stream(TestNode), "\x1b\xff");
}

TEST_F(UserChatTimingTest, TheAnswerIsFoundBehindThousandsOfOtherRecords) {
  WriteStatus(true, true, false);
  std::vector<uint8_t> queue;
  auto add = [&queue](uint8_t type) {
    NodeMessage message;
    message.SetFromNode(TestNode);
    message.SetType(type);
    queue.insert(queue.end(), message.Bytes.begin(), message.Bytes.end());
  };
  for (int i = 0; i < 10000; ++i) add(7);
  add(ChatAnswer);
  add(7);
  ASSERT_TRUE(WriteFileBytes(NodeQueueFile(Files.SystemPath(), SysopNode), queue));
  // One poll: a wait that looked at one record per poll would still hold 10,000.
  Chat->AnswerPolls = 1;
  TypeAndClose("\x1b");
  Chat->Run(TestNode);
  EXPECT_EQ(Files.PendingCount(), 1u) << "only the record behind the answer waits";
}

}  // namespace
}  // namespace warden
