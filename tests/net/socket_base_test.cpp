/*
 * Drives the buffering of TSocketBase without a network. TRecordingSocket replaces WriteBuf, so
 * each block the base hands to its transport lands in Sends, and Receive fills the input fields by
 * hand. The output tests queue text and compare Sends before and after FlushBuffer; the input
 * tests read stored bytes back and check the result once none are left. The last test follows a
 * status report through the hook.
 */
#include "net/socket_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace warden {
namespace {

// Records every WriteBuf call; "dead" makes it fail like a broken connection.
class TRecordingSocket : public TSocketBase {
 public:
  using TSocketBase::TSocketBase;
  int32_t WriteBuf(const uint8_t* data, int32_t len) override {
    // Recorded before the Dead check, so a failed attempt shows in Sends too.
    Sends.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    if (Dead) {
      // FailedFlushStillEmptiesTheBuffer finds Connected false because of this line.
      Connected = false;
      return -1;
    }
    return len;
  }
  // What a transport does after a receive: store bytes in InBuf.
  void Receive(const std::string& bytes) {
    // Starts again at index 0, so input not yet read is overwritten; bytes must fit in the input
    // buffer.
    InPos = 0;
    InFill = static_cast<int32_t>(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) InBuf[i] = static_cast<uint8_t>(bytes[i]);
  }
  void Report(const std::string& text) { SendStatus(3, 33, text); }
  std::vector<std::string> Sends;
  bool Dead = false;
};

TEST(SocketBase, StartsConnectedWithEmptyBuffers) {
  TSocketBase s(100, 50);
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.InSize, 100);
  EXPECT_EQ(s.OutSize, 50);
  EXPECT_EQ(s.InPos, 0);
  EXPECT_EQ(s.InFill, 0);
  EXPECT_EQ(s.OutCount, 0);
  EXPECT_FALSE(s.WaitForData(0));
  uint8_t b = 1;
  EXPECT_EQ(s.ReadBuf(&b, 1), 0);
}

TEST(SocketBase, BufferedWritesGoOutInOneSendPerFlush) {
  struct Case {
    int32_t outSize;
    std::string text;
    std::vector<std::string> sendsBeforeFlush;
    std::vector<std::string> sendsAfterFlush;
  };
  // With room for 4, "abcdefghij" sends "abcd" and "efgh" as the buffer fills, and "ij" stays
  // until the flush. "abcd" leaves at its fourth byte, and the flush after it must not add an
  // empty send.
  const Case cases[] = {
      {16, "hello", {}, {"hello"}},
      {4, "abcd", {"abcd"}, {"abcd"}},  // full buffer flushes itself
      {4, "abcdefghij", {"abcd", "efgh"}, {"abcd", "efgh", "ij"}},
      {4, "", {}, {}},  // nothing waiting, nothing sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.outSize));
    TRecordingSocket s(16, c.outSize);
    s.BufWriteStr(c.text);
    EXPECT_EQ(s.Sends, c.sendsBeforeFlush);
    s.FlushBuffer();
    EXPECT_EQ(s.Sends, c.sendsAfterFlush);
    EXPECT_EQ(s.OutCount, 0);
  }
}

TEST(SocketBase, BinaryBytesSurviveBuffering) {
  TRecordingSocket s;
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  const std::string bytes("\x00\xff\x1b[\x80", 5);
  for (char c : bytes) s.BufWriteChar(static_cast<uint8_t>(c));
  s.FlushBuffer();
  ASSERT_EQ(s.Sends.size(), 1u);
  EXPECT_EQ(s.Sends[0], bytes);
}

TEST(SocketBase, ClearOutputDropsUnsentBytes) {
  TRecordingSocket s;
  s.BufWriteStr("lost");
  s.ClearOutput();
  s.BufWriteStr("kept");
  s.FlushBuffer();
  EXPECT_EQ(s.Sends, std::vector<std::string>{"kept"});
}

TEST(SocketBase, FailedFlushStillEmptiesTheBuffer) {
  TRecordingSocket s;
  s.Dead = true;
  s.BufWriteStr("x");
  s.FlushBuffer();
  EXPECT_EQ(s.OutCount, 0);
  EXPECT_FALSE(s.Connected);
}

TEST(SocketBase, SendStrBypassesTheBuffer) {
  TRecordingSocket s;
  s.BufWriteStr("later");
  EXPECT_EQ(s.SendStr("now"), 3);
  EXPECT_EQ(s.Sends, std::vector<std::string>{"now"});
  // The five bytes of "later" still wait: a direct send overtakes buffered text and does not flush
  // it.
  EXPECT_EQ(s.OutCount, 5);
}

TEST(SocketBase, BaseWriteBufDropsWhileConnectedAndFailsAfter) {
  TSocketBase s;
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(s.WriteBuf(data, 3), 3);
  s.Connected = false;
  EXPECT_EQ(s.WriteBuf(data, 3), -1);
  EXPECT_EQ(s.SendStr("abc"), -1);
}

TEST(SocketBase, ReadBufHandsOutStoredInputInPieces) {
  TRecordingSocket s(16, 16);
  s.Receive("abcdefg");
  EXPECT_TRUE(s.WaitForData(0));
  uint8_t buf[8] = {};
  ASSERT_EQ(s.ReadBuf(buf, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_EQ(s.ReadChar(), 'd');
  // Asks for 8 but gets the 3 that remain of the seven, after "abc" and 'd'.
  ASSERT_EQ(s.ReadBuf(buf, 8), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "efg");
  EXPECT_FALSE(s.WaitForData(0));
  EXPECT_EQ(s.ReadBuf(buf, 8), 0);
  EXPECT_EQ(s.ReadBuf(buf, 0), 0);
}

TEST(SocketBase, DeadConnectionStillDeliversWhatWasBuffered) {
  TRecordingSocket s(16, 16);
  s.Receive("z");
  s.Connected = false;
  uint8_t b = 0;
  EXPECT_EQ(s.ReadBuf(&b, 1), 1);
  EXPECT_EQ(b, 'z');
  // With the input drained, a closed connection gives -1 where an open one gives 0.
  EXPECT_EQ(s.ReadBuf(&b, 1), -1);
}

struct HookLog {
  std::vector<std::string> Lines;
};

void RecordStatus(void* owner, TSocketBase* socket, uint8_t level, uint8_t kind,
                  const std::string& text, void* data) {
  auto* log = static_cast<HookLog*>(data);
  log->Lines.push_back(std::to_string(level) + "/" + std::to_string(kind) + " " + text +
                       (owner == socket ? " (self)" : ""));
}

TEST(SocketBase, StatusHookGetsOwnerSocketAndData) {
  TRecordingSocket s;
  // Sent before any hook is set; the single line expected below shows it is not kept for later.
  s.Report("dropped without a hook");
  HookLog log;
  s.StatusHook = RecordStatus;
  s.StatusOwner = &s;
  s.StatusData = &log;
  s.Report("WFD result 9");
  EXPECT_EQ(log.Lines, std::vector<std::string>{"3/33 WFD result 9 (self)"});
}

}  // namespace
}  // namespace warden
