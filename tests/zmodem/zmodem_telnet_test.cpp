// What a telnet server in text mode does to the receiver's input: a NUL after every CR
// the remote sends, and receives that hold only telnet commands, which the socket
// filters out and delivers as nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_socket.h"
#include "temp_dir.h"
#include "wire.h"
#include "zmodem/zmodem.h"

using namespace std::string_literals;

namespace warden {
namespace {

using test::HexHeader;
using test::TMemorySocket;

// The receiver takes a sender's ZSINIT (escaped controls, attention string) whatever line
// end follows its hex header: the plain one, the one with LF's top bit set and XON, and
// the ones a text-mode telnet server makes of them.
TEST(ZModemReceiverTelnet, SinitAnsweredWithZackAfterAnyLineEnd) {
  const std::string lineEnds[] = {"\r\n", "\r\x8a\x11", "\r\0\x8a\x11"s, "\r\0\n"s, "\r\0\x8a"s};
  for (const std::string& lineEnd : lineEnds) {
    SCOPED_TRACE(testing::PrintToString(lineEnd));
    test::TTempDir dir;
    TMemorySocket sock;
    TZModem z(sock, ZVariant::Download);
    z.AnnounceDelayMs = 0;
    test::UseSocketClock(z, sock);
    z.SetDestDir(dir.Slash());
    test::TWire w(false);  // a hex header's subpacket carries CRC-16
    // The header itself: "**", ZDLE, "B" and 14 hex digits; its own line end replaced.
    const std::string sinit = w.HexFlags(ZSINIT, 0, 0, 0, ESCCTL).substr(0, 18) + lineEnd +
                              w.Sub(std::string("ATN\0", 4), ZCRCW);
    std::vector<uint8_t> heard;
    std::size_t seen = 0;
    sock.OnIdle = [&](TMemorySocket& s) {
      for (const HexHeader& h : test::HexHeadersIn(s.Written, seen)) {
        heard.push_back(h.Type);
        if (h.Type == ZRINIT && heard.size() == 1) s.Feed(sinit);
        if (h.Type == ZACK) s.Feed(w.Hex(ZFIN));
        if (h.Type == ZFIN) s.Feed("OO");
      }
      seen = s.Written.size();
    };
    z.Receive();
    EXPECT_EQ(heard, (std::vector<uint8_t>{ZRINIT, ZACK, ZFIN}));
    EXPECT_TRUE(z.EscapeControls);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(z.Attention), 3), "ATN");
    EXPECT_EQ(z.TotalErrors, 0);
    EXPECT_EQ(z.Status, PsOk);
  }
}

// A memory connection that, once armed, reads as ready but delivers nothing a few times
// (receives of telnet commands only) before the bytes held back arrive.
class TEmptyReceives : public TMemorySocket {
 public:
  bool WaitForData(int ms) override {
    if (Empty > 0 && InPos >= InFill) return true;
    // The peer's turn may arm it.
    return TMemorySocket::WaitForData(ms) || Empty > 0;
  }
  int32_t ReadBuf(uint8_t* data, int32_t len) override {
    if (Empty > 0 && InPos >= InFill) {
      if (--Empty == 0) Feed(HeldBack);
      return 0;
    }
    return TMemorySocket::ReadBuf(data, len);
  }
  int Empty = 0;
  std::string HeldBack;
};

TEST(ZModemReceiverTelnet, OverAndOutAfterReceivesOfTelnetCommandsOnly) {
  test::TTempDir dir;
  TEmptyReceives sock;
  TZModem z(sock, ZVariant::Download);
  z.AnnounceDelayMs = 0;
  test::UseSocketClock(z, sock);
  z.SetDestDir(dir.Slash());
  test::TWire w(false);
  std::size_t seen = 0;
  sock.OnIdle = [&](TMemorySocket&) {
    for (const HexHeader& h : test::HexHeadersIn(sock.Written, seen)) {
      if (h.Type == ZRINIT) sock.Feed(w.Hex(ZFIN));
      if (h.Type == ZFIN) {
        sock.Empty = 3;
        sock.HeldBack = "OO$ ";
      }
    }
    seen = sock.Written.size();
  };
  z.Receive();
  EXPECT_TRUE(z.SawOverAndOut);
  EXPECT_EQ(z.Status, PsOk);
  // The remote's prompt stays for the session, the "OO" does not.
  EXPECT_EQ(sock.Unread(), 2u);
}

// A sender whose "OO" is lost on the way: what it sends next is the remote's prompt and
// stays for the session, after whatever is left of its ZFIN header's line end.
TEST(ZModemReceiverTelnet, PromptWithoutOverAndOutStaysForTheSession) {
  const std::string afterFin[] = {"$ ", "\r\0\x8a$ "s, "\x8a\x11$ ", "O$ "};
  for (const std::string& bytes : afterFin) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    test::TTempDir dir;
    TMemorySocket sock;
    TZModem z(sock, ZVariant::Download);
    z.AnnounceDelayMs = 0;
    test::UseSocketClock(z, sock);
    z.SetDestDir(dir.Slash());
    test::TWire w(false);
    std::size_t seen = 0;
    sock.OnIdle = [&](TMemorySocket& s) {
      for (const HexHeader& h : test::HexHeadersIn(s.Written, seen)) {
        if (h.Type == ZRINIT) s.Feed(w.Hex(ZFIN));
        if (h.Type == ZFIN) s.Feed(bytes);
      }
      seen = s.Written.size();
    };
    z.Receive();
    EXPECT_EQ(z.Status, PsOk);
    EXPECT_EQ(sock.Unread(), 2u);
    uint8_t prompt[2] = {};
    EXPECT_EQ(sock.ReadBuf(prompt, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(prompt), 2), "$ ");
  }
}

}  // namespace
}  // namespace warden
