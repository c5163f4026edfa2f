#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/read_until.h"
#include "net/socket.h"
#include "peers/rlogin_recorder_peer.h"
#include "rlogin_recorder/recorder.h"

namespace warden {
namespace {

using namespace std::string_literals;

// Taking the output empties it, so each call returns just what its own input caused, as long as
// earlier output was taken first.
std::string Feed(TRecorderSession& s, const std::string& bytes) {
  s.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return s.TakeOutput();
}

TEST(RloginRecorderSession, HandshakeFieldsAndAcknowledgement) {
  TRecorderSession s(TRecorderSession::Mode::Rlogin, "Hi %u\r\nCommand: ", true);
  // A NUL, then three fields each closed by a NUL, in the order password, user, terminal.
  const std::string handshake = "\0secret\0sysop\0ansi/57600\0"s;
  // Byte by byte, as a slow client might send it: nothing goes out before the last NUL.
  for (size_t i = 0; i + 1 < handshake.size(); ++i) {
    EXPECT_EQ(Feed(s, handshake.substr(i, 1)), "") << i;
  }
  // The reply opens with one NUL, the acknowledgement, and the %u of the greeting has become the
  // user.
  EXPECT_EQ(Feed(s, "\0"s), "\0Hi sysop\r\nCommand: "s);
  EXPECT_EQ(s.Password(), "secret");
  EXPECT_EQ(s.User(), "sysop");
  EXPECT_EQ(s.Terminal(), "ansi/57600");
  EXPECT_EQ(s.CurrentState(), TRecorderSession::State::Session);
}

TEST(RloginRecorderSession, ABadHandshakeEndsTheSession) {
  TRecorderSession s(TRecorderSession::Mode::Rlogin, "Hi", true);
  // The first byte has to be NUL; here it is 's', which is 115 in ASCII.
  EXPECT_EQ(Feed(s, "sysop\0"s), "Bad handshake\r\n");
  EXPECT_EQ(s.CurrentState(), TRecorderSession::State::Closed);
  EXPECT_NE(s.Problem().find("first byte 115"), std::string::npos);
}

TEST(RloginRecorderSession, CommandsEchoAndOutput) {
  TRecorderSession s(TRecorderSession::Mode::Raw, "> ", true);
  // Raw mode waits for no handshake, so the greeting is ready at once. It is taken here to keep it
  // out of the first step's output.
  EXPECT_EQ(s.TakeOutput(), "> ");
  // The steps share one session and must stay in order: "\r" ends the line that "ab[A" began, and
  // "bye" closes the session. A "\r\n" counts as one line end, since a single prompt follows it.
  // "Command: " is a literal of its own because its C would be read as a further hex digit of
  // \x18.
  const struct {
    std::string in;
    std::string out;
  } steps[] = {
      {"ab\x1b[A", "ab[A"},  // printable bytes are echoed, control bytes not
      {"\r", "\r\nCommand: "},
      {"lines 2\r\n", "lines 2\r\nLine 0001 of 2\r\nLine 0002 of 2\r\nCommand: "},
      {"hex fffd18\r", "hex fffd18\r\n\xff\xfd\x18"s + "Command: "},
      {"bye\r", "bye\r\nGoodbye\r\n"},
  };
  for (const auto& step : steps) EXPECT_EQ(Feed(s, step.in), step.out) << step.in;
  EXPECT_EQ(s.CurrentState(), TRecorderSession::State::Closed);
}

using test::ReadUntil;

TEST(RloginRecorderProgram, RecordsTheHandshakeAndKeysByteForByte) {
  test::TRloginRecorderPeer recorder;
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  TSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", recorder.Port(), 600, nullptr));
  const std::string handshake = "\0pw\0sysop\0ansi/57600\0"s;
  ASSERT_EQ(s.SendStr(handshake), static_cast<int32_t>(handshake.size()));
  ASSERT_TRUE(s.WaitForData(3000));
  EXPECT_EQ(s.ReadChar(), 0);  // the acknowledgement
  EXPECT_NE(ReadUntil(s, "Command: ", 5000).find("Welcome, sysop"), std::string::npos);
  s.BufWriteStr("\x1b[A\x7f"s);
  s.BufWriteChar(255);  // not doubled: RLOGIN is not telnet
  s.FlushBuffer();
  EXPECT_TRUE(recorder.WaitForRecorded(handshake + "\x1b[A\x7f\xff"s, 5000)) << recorder.Recorded();
  s.SendStr("\rlines 3\r");  // the keys above made a line of their own
  EXPECT_NE(ReadUntil(s, "Line 0003 of 3", 5000).find("Line 0003 of 3"), std::string::npos);
}

TEST(RloginRecorderProgram, ShowsTheTelnetRepliesAndDoublingOnTheWire) {
  // Plain server that opens with DO TERMINAL-TYPE, WILL ECHO, DO NAWS, then asks the type.
  test::TRloginRecorderPeer recorder(
      {"--raw", "--no-echo", "--greeting", "login: ", "--send", "fffd18fffb01fffd1ffffa1801fff0"});
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  TSocket s;
  s.TelnetMode = true;
  ASSERT_TRUE(s.Connect("127.0.0.1", recorder.Port(), 600, nullptr));
  EXPECT_EQ(ReadUntil(s, "login: ", 5000), "login: ");
  // WILL TERMINAL-TYPE, DO ECHO and WON'T NAWS, then the type itself. "ansi" stands apart because
  // its a would be read as part of \x00.
  const std::string replies =
      "\xff\xfb\x18\xff\xfd\x01\xff\xfc\x1f"s + "\xff\xfa\x18\x00"s + "ansi" + "\x00\xff\xf0"s;
  // The replies may arrive with the greeting or after it: read until all are in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (recorder.Recorded().size() < replies.size() &&
         std::chrono::steady_clock::now() < deadline) {
    // This text does not come, so each call just keeps the socket reading for about 50 ms.
    ReadUntil(s, "\x01never", 50);
  }
  EXPECT_TRUE(recorder.WaitForRecorded(replies, 5000)) << recorder.Recorded();
  s.BufWriteStr("a\xff"s + "b");
  s.FlushBuffer();
  s.SendStr("\xff"s);
  EXPECT_TRUE(recorder.WaitForRecorded(replies + "a\xff\xff"s + "b\xff"s, 5000));
  // The five bytes are a, 255 twice, b and 255 once: the buffered write doubles a 255, SendStr
  // does not. The exact size shows that nothing else was sent.
  EXPECT_EQ(recorder.Recorded().size(), replies.size() + 5);
}

}  // namespace
}  // namespace warden
