// TSocket in telnet mode against Debian's telnetd: the option negotiation, the terminal
// type, a login and a command, as a sysop's call to a telnet BBS goes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/read_until.h"
#include "net/socket.h"
#include "peers/telnetd_peer.h"

namespace warden {
namespace {

using test::ReadUntil;

// Real time: the real telnetd under inetd, which logs in and runs a shell at its own pace.
TEST(TelnetdTiming, LogInRunACommandAndSeeItsOutput) {
  test::TTelnetdPeer telnetd;
  if (telnetd.Unavailable()) GTEST_SKIP() << telnetd.Problem();
  ASSERT_TRUE(telnetd.Ok()) << telnetd.Problem();

  TSocket s;
  s.TelnetMode = true;
  ASSERT_TRUE(s.Connect("127.0.0.1", telnetd.Port(), 600, nullptr)) << telnetd.Log();
  const std::string banner = ReadUntil(s, "login: ", 20000);
  ASSERT_NE(banner.find("login: "), std::string::npos) << banner << telnetd.Log();
  EXPECT_EQ(banner.find('\xff'), std::string::npos);  // no telnet command reaches the screen

  ASSERT_GT(s.SendStr(telnetd.User() + "\r"), 0);
  const std::string ask = ReadUntil(s, "assword", 10000);
  ASSERT_NE(ask.find("assword"), std::string::npos) << ask;
  ASSERT_GT(s.SendStr(telnetd.Password() + "\r"), 0);
  const std::string shell = ReadUntil(s, "$ ", 15000);
  ASSERT_NE(shell.find("$ "), std::string::npos) << shell;

  // Typed keys go through the buffer; the terminal type the socket gave is the shell's.
  s.BufWriteStr("echo warden-$((6*7)) term=$TERM\r");
  s.FlushBuffer();
  const std::string out = ReadUntil(s, "warden-42 term=ansi", 10000);
  EXPECT_NE(out.find("warden-42 term=ansi"), std::string::npos) << out;

  s.BufWriteStr("exit\r");
  s.FlushBuffer();
  ReadUntil(s, "\x01never", 5000);  // until the server closes
  uint8_t b;
  for (int i = 0; i < 40 && s.Connected; ++i) (void)s.ReadBuf(&b, 1);
  EXPECT_FALSE(s.Connected);
}

}  // namespace
}  // namespace warden
