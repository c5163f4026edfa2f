#include "net/socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/loopback_listener.h"
#include "support/file_access.h"

namespace warden {
namespace {

using test::ReadFor;

// A TSocket on one end of a socketpair; the test speaks for the server on the other.
struct SocketPair {
  SocketPair(int32_t inSize = 64, int32_t outSize = 64) : Socket(inSize, outSize) {
    int fds[2];
    Ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    if (Ok) {
      Socket.Attach(fds[0]);
      Peer = fds[1];
    }
  }
  ~SocketPair() {
    if (Peer >= 0) close(Peer);
  }
  // Everything the socket handed out right now (one receive's worth per ReadBuf).
  std::string Drain() {
    std::string got;
    uint8_t buf[256];
    while (Socket.WaitForData(0)) {
      const int32_t n = Socket.ReadBuf(buf, sizeof buf);
      if (n <= 0) break;
      got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return got;
  }
  TSocket Socket;
  int Peer = -1;
  bool Ok = false;
};

TEST(Socket, StartsWithoutADescriptor) {
  TSocket s;
  EXPECT_EQ(s.Handle, -1);
  EXPECT_EQ(s.HostName, "Unknown");
  EXPECT_TRUE(s.Connected);
  EXPECT_FALSE(s.TelnetMode);
  EXPECT_TRUE(s.DisconnectOnFree);
  EXPECT_EQ(s.IPType, 2);
  EXPECT_EQ(s.InSize, DefaultSocketBufSize);
  EXPECT_FALSE(s.WaitForData(0));
  uint8_t b;
  EXPECT_EQ(s.ReadBuf(&b, 1), -1);
}

TEST(Socket, AttachedDescriptorCarriesBytesBothWays) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  EXPECT_FALSE(p.Socket.WaitForData(0));
  uint8_t buf[16];
  EXPECT_EQ(p.Socket.ReadBuf(buf, sizeof buf), 0);  // nothing yet, and no wait
  ASSERT_TRUE(WriteAllBytes(p.Peer, std::string("hi\xff\x00", 4)));
  EXPECT_TRUE(p.Socket.WaitForData(1000));
  EXPECT_EQ(p.Drain(), std::string("hi\xff\x00", 4));

  p.Socket.BufWriteStr("key");
  p.Socket.BufWriteChar(255);
  EXPECT_EQ(ReadFor(p.Peer, 0), "");  // buffered until the flush
  p.Socket.FlushBuffer();
  EXPECT_EQ(ReadFor(p.Peer, 1000, 4), "key\xff");
  EXPECT_EQ(p.Socket.SendStr("raw"), 3);
  EXPECT_EQ(ReadFor(p.Peer, 1000, 3), "raw");
}

TEST(Socket, InputLargerThanTheBufferComesInPieces) {
  SocketPair p(8, 8);
  ASSERT_TRUE(p.Ok);
  std::string sent;
  for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  ASSERT_TRUE(WriteAllBytes(p.Peer, sent));
  EXPECT_EQ(p.Drain(), sent);
}

TEST(Socket, TelnetModeFiltersInputAndDoublesBufferedOutput) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  p.Socket.TelnetMode = true;
  // DO TERMINAL-TYPE, data with a doubled 255, SB TERMINAL-TYPE SEND.
  ASSERT_TRUE(WriteAllBytes(p.Peer, std::string("\xff\xfd\x18"
                                                "a\xff\xff"
                                                "b\xff\xfa\x18\x01\xff\xf0",
                                                13)));
  ASSERT_TRUE(p.Socket.WaitForData(1000));
  EXPECT_EQ(p.Drain(),
            "a\xff"
            "b");
  EXPECT_EQ(ReadFor(p.Peer, 1000, 14), std::string("\xff\xfb\x18"
                                                   "\xff\xfa\x18\x00"
                                                   "ansi\x00\xff\xf0",
                                                   14));
  p.Socket.BufWriteChar(255);
  p.Socket.FlushBuffer();
  EXPECT_EQ(ReadFor(p.Peer, 1000, 2), "\xff\xff");
  EXPECT_EQ(p.Socket.SendStr("\xff"), 1);  // raw: not doubled
  EXPECT_EQ(ReadFor(p.Peer, 200, 2), "\xff");
}

TEST(Socket, OnlyTelnetCommandsInAReceiveGiveZeroNotDead) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  p.Socket.TelnetMode = true;
  ASSERT_TRUE(WriteAllBytes(p.Peer, "\xff\xf1\xff\xfb\x01"));
  ASSERT_TRUE(p.Socket.WaitForData(1000));
  uint8_t buf[16];
  EXPECT_EQ(p.Socket.ReadBuf(buf, sizeof buf), 0);
  EXPECT_TRUE(p.Socket.Connected);
  EXPECT_EQ(ReadFor(p.Peer, 1000, 3), "\xff\xfd\x01");
}

TEST(Socket, PeerCloseIsNoticedOnThe31stEmptyReceive) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  ASSERT_TRUE(WriteAllBytes(p.Peer, "bye"));
  close(p.Peer);
  p.Peer = -1;
  uint8_t buf[16];
  EXPECT_EQ(p.Socket.ReadBuf(buf, sizeof buf), 3);
  EXPECT_EQ(p.Socket.ReadBuf(buf, 0), 0);  // a zero-length ask is not counted
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(p.Socket.ReadBuf(buf, sizeof buf), 0) << i;
    ASSERT_TRUE(p.Socket.Connected) << i;
  }
  EXPECT_EQ(p.Socket.ReadBuf(buf, sizeof buf), -1);
  EXPECT_FALSE(p.Socket.Connected);
}

TEST(Socket, WritesToAClosedPeerFailAndClearConnected) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  std::vector<std::string> log;
  p.Socket.StatusData = &log;
  p.Socket.StatusHook = [](void*, TSocketBase*, uint8_t, uint8_t kind, const std::string& text,
                           void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(kind) + " " + text);
  };
  close(p.Peer);
  p.Peer = -1;
  EXPECT_EQ(p.Socket.SendStr("x"), -1);
  EXPECT_FALSE(p.Socket.Connected);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("33 WS Socket write status ", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("33 WB Socket Write result ", 0), 0u) << log[1];
  EXPECT_EQ(p.Socket.WriteBuf(reinterpret_cast<const uint8_t*>("y"), 1), -1);
}

TEST(Socket, DisconnectClosesTheDescriptorAndClearsConnected) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  ASSERT_TRUE(WriteAllBytes(p.Peer, "unread"));
  p.Socket.Disconnect();
  EXPECT_EQ(p.Socket.Handle, -1);
  EXPECT_FALSE(p.Socket.Connected);
  EXPECT_EQ(ReadFor(p.Peer, 1000), "");  // the peer sees the end
  p.Socket.Disconnect();                 // twice is harmless
}

// Everything the peer can read now and within a short quiet time.
std::string PeerReads(int fd) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20) == 1) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A queue of 100 bytes before a small send buffer, so that offered output soon waits for
// a peer that reads nothing.
void GiveSmallQueue(SocketPair& p, bool telnet) {
  p.Socket.TelnetMode = telnet;
  p.Socket.PendingLimit = 100;
  const int small = 4096;
  ASSERT_EQ(setsockopt(p.Socket.Handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
}

// Offered texts to a peer that reads nothing: taken whole while the queue has room, never
// waited for, refused whole beyond it; a plain send that follows goes behind them.
TEST(Socket, OfferedOutputNeverWaitsAndIsRefusedBeyondTheQueue) {
  for (bool telnet : {false, true}) {
    SocketPair p;
    ASSERT_TRUE(p.Ok);
    ASSERT_NO_FATAL_FAILURE(GiveSmallQueue(p, telnet));
    std::string taken;
    bool refused = false;
    for (int i = 0; i < 1000000 && !refused; ++i) {
      // Seven bytes, nine on the wire in telnet mode.
      const std::string text =
          "<" + std::to_string(i % 10) + "\xff" + std::to_string(i % 7) + ">\r\n";
      const int32_t before = p.Socket.PendingOutput();
      if (p.Socket.OfferOutput(text)) {
        taken += text;
      } else {
        refused = true;
        EXPECT_EQ(p.Socket.PendingOutput(), before) << "a refused text is not taken in part";
        EXPECT_GT(before + static_cast<int32_t>(text.size()) + (telnet ? 1 : 0), 100);
      }
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(p.Socket.Connected);
    EXPECT_LE(p.Socket.PendingOutput(), 100);
    EXPECT_GT(p.Socket.PendingOutput(), 0);

    // The peer reads; a plain send now goes after everything taken.
    std::string wire;
    std::thread reader([&] {
      for (int quiet = 0; quiet < 50 && wire.find("END") == std::string::npos;) {
        const std::string got = PeerReads(p.Peer);
        quiet = got.empty() ? quiet + 1 : 0;
        wire += got;
      }
    });
    EXPECT_EQ(p.Socket.SendStr("END"), 3);
    reader.join();
    std::string want = taken;
    if (telnet) {
      want.clear();
      for (char c : taken) want += c == '\xff' ? std::string("\xff\xff") : std::string(1, c);
    }
    EXPECT_EQ(wire.size(), want.size() + 3) << telnet;
    EXPECT_TRUE(wire == want + "END") << telnet;
    EXPECT_EQ(p.Socket.PendingOutput(), 0);
  }
}

// A telnet reply that falls due while offered bytes wait goes behind them: sent at once it
// could land between the two halves of a doubled 255.
TEST(Socket, TelnetRepliesWaitBehindQueuedOutput) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  ASSERT_NO_FATAL_FAILURE(GiveSmallQueue(p, true));
  std::string taken;
  for (int i = 0; i < 1000000 && p.Socket.OfferOutput("\xff"); ++i) taken += "\xff\xff";
  ASSERT_GT(p.Socket.PendingOutput(), 0);
  // IAC DO TERMINAL-TYPE from the server, answered with IAC WILL TERMINAL-TYPE.
  ASSERT_TRUE(WriteAllBytes(p.Peer, "\xff\xfd\x18"));
  ASSERT_TRUE(p.Socket.WaitForData(1000));
  uint8_t b[8];
  EXPECT_EQ(p.Socket.ReadBuf(b, sizeof b), 0);
  std::string wire;
  for (int round = 0; round < 100000 && p.Socket.PendingOutput() > 0; ++round) {
    wire += PeerReads(p.Peer);
    p.Socket.PumpOutput();
  }
  wire += PeerReads(p.Peer);
  EXPECT_EQ(wire.size(), taken.size() + 3);
  EXPECT_TRUE(wire == taken + "\xff\xfb\x18") << "the reply comes after every queued byte";
}

// A server that floods requests while it reads nothing: the replies that the full send
// buffer takes only in part are never cut in two, or a half reply would swallow the next
// bytes the server gets as part of a command.
TEST(Socket, TelnetRepliesToAFloodAreNeverCutInTwo) {
  SocketPair p(16384, 64);
  ASSERT_TRUE(p.Ok);
  p.Socket.TelnetMode = true;
  const int small = 4097;
  ASSERT_EQ(setsockopt(p.Socket.Handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  // DO TERMINAL-TYPE and SB TERMINAL-TYPE SEND, answered by WILL and the type.
  const std::string ask = "\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0";
  const std::string will = "\xff\xfb\x18";
  const std::string& type = TTelnetFilter::TerminalTypeReply();
  for (int round = 0; round < 20; ++round) {
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += ask;
    ASSERT_TRUE(WriteAllBytes(p.Peer, burst));
    uint8_t b[256];
    while (p.Socket.WaitForData(50) && p.Socket.ReadBuf(b, sizeof b) >= 0) {
    }
  }
  ASSERT_TRUE(p.Socket.Connected);
  std::string wire = PeerReads(p.Peer);
  for (int round = 0; round < 100000 && p.Socket.PendingOutput() > 0; ++round) {
    p.Socket.PumpOutput();
    wire += PeerReads(p.Peer);
  }
  ASSERT_GT(wire.size(), 0u);
  std::size_t at = 0;
  while (at < wire.size()) {
    if (wire.compare(at, will.size(), will) == 0)
      at += will.size();
    else if (wire.compare(at, type.size(), type) == 0)
      at += type.size();
    else
      break;
  }
  EXPECT_EQ(at, wire.size()) << "a reply is cut short at byte " << at << " of " << wire.size();
}

// What waited in the send queue when the connection ended never goes to the next one.
TEST(Socket, QueuedOutputEndsWithItsConnection) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  ASSERT_NO_FATAL_FAILURE(GiveSmallQueue(p, false));
  for (int i = 0; i < 1000000 && p.Socket.OfferOutput("old"); ++i) {
  }
  ASSERT_GT(p.Socket.PendingOutput(), 0);
  p.Socket.Disconnect();
  EXPECT_EQ(p.Socket.PendingOutput(), 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_TRUE(p.Socket.Attach(fds[0]));
  EXPECT_EQ(p.Socket.SendStr("new"), 3);
  EXPECT_EQ(PeerReads(fds[1]), "new");
  close(fds[1]);
}

TEST(Socket, OfferedOutputToAClosedPeerFails) {
  SocketPair p;
  ASSERT_TRUE(p.Ok);
  close(p.Peer);
  p.Peer = -1;
  EXPECT_FALSE(p.Socket.OfferOutput("x"));
  EXPECT_FALSE(p.Socket.Connected);
  EXPECT_EQ(p.Socket.PendingOutput(), 0);
  EXPECT_FALSE(p.Socket.OfferOutput("y"));
}

TEST(Socket, PurgeDropsBufferedAndArrivingInput) {
  SocketPair p(8, 8);
  ASSERT_TRUE(p.Ok);
  ASSERT_TRUE(WriteAllBytes(p.Peer, "0123456789abcdef"));
  uint8_t b[2];
  ASSERT_TRUE(p.Socket.WaitForData(1000));
  ASSERT_EQ(p.Socket.ReadBuf(b, 2), 2);
  p.Socket.Purge(0);  // only the buffer
  EXPECT_EQ(p.Socket.InFill, 0);
  EXPECT_TRUE(p.Socket.WaitForData(0));  // the rest is still on the wire
  p.Socket.Purge(100);
  EXPECT_FALSE(p.Socket.WaitForData(0));
  ASSERT_TRUE(WriteAllBytes(p.Peer, "next"));
  ASSERT_TRUE(p.Socket.WaitForData(1000));
  EXPECT_EQ(p.Drain(), "next");
}

}  // namespace
}  // namespace warden

namespace warden {
namespace {

TEST(SystemResolve, NumericAddressesGiveTheirOwnFamilyOnly) {
  const TResolveResult v4 = SystemResolve("127.0.0.1");
  EXPECT_TRUE(v4.HasIPv4);
  EXPECT_FALSE(v4.HasIPv6);
  EXPECT_EQ(std::vector<uint8_t>(v4.IPv4, v4.IPv4 + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
  const TResolveResult v6 = SystemResolve("::1");
  EXPECT_FALSE(v6.HasIPv4);
  EXPECT_TRUE(v6.HasIPv6);
  EXPECT_EQ(v6.IPv6[15], 1);
  const TResolveResult none = SystemResolve("");
  EXPECT_FALSE(none.HasIPv4 || none.HasIPv6);
}

}  // namespace
}  // namespace warden
