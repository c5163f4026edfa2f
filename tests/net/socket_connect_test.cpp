#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "net/loopback_listener.h"
#include "net/socket.h"

namespace warden {
namespace {

using test::ReadFor;
using test::TLoopbackListener;

bool KeepAliveOn(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len) == 0 && on != 0;
}

// A resolver that answers with both families, whatever the name.
TResolveResult BothLoopbacks(const std::string&) {
  TResolveResult r;
  r.HasIPv4 = true;
  const uint8_t v4[4] = {127, 0, 0, 1};
  std::copy(v4, v4 + 4, r.IPv4);
  r.HasIPv6 = true;
  r.IPv6[15] = 1;
  return r;
}

std::vector<std::string>* StatusLog(TSocket& s) {
  auto* log = new std::vector<std::string>;
  s.StatusData = log;
  s.StatusHook = [](void*, TSocketBase*, uint8_t level, uint8_t kind, const std::string& text,
                    void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(level) + "/" +
                                                            std::to_string(kind) + " " + text);
  };
  return log;
}

// Real time (every SocketConnectTiming test): connections over loopback, and the waits and
// time-outs of a connect are what is tested.
TEST(SocketConnectTiming, NumericIPv4AddressConnectsWithKeepAlive) {
  TLoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  TSocket s;
  std::unique_ptr<std::vector<std::string>> log(StatusLog(s));
  ASSERT_TRUE(s.Connect("127.0.0.1", listener.PortNumber(), 600, nullptr));
  EXPECT_TRUE(s.Connected);
  EXPECT_NE(s.Handle, -1);
  EXPECT_EQ(s.HostName, "127.0.0.1");
  EXPECT_TRUE(s.HasIPv4);
  EXPECT_FALSE(s.HasIPv6);
  EXPECT_EQ(s.IPv4Text, "127.0.0.1");
  EXPECT_FALSE(s.UseIPv6);
  EXPECT_TRUE(KeepAliveOn(s.Handle));
  EXPECT_EQ(s.Failure, ConnectFailure::None);
  EXPECT_EQ(*log, std::vector<std::string>{"3/43 Using address 127.0.0.1"});
  const int server = listener.Accept();
  ASSERT_GE(server, 0);
  EXPECT_EQ(s.SendStr("hello"), 5);
  EXPECT_EQ(ReadFor(server, 2000, 5), "hello");
  close(server);
}

TEST(SocketConnectTiming, RefusedPortFailsAtOnceWithoutADescriptor) {
  int port;
  {
    TLoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    port = listener.PortNumber();
  }
  TSocket s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Connect("127.0.0.1", port, 600, nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(s.Handle, -1);
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.Failure, ConnectFailure::Refused);
  EXPECT_EQ(ConnectFailureText(s.Failure), "The connection was refused");
}

TEST(SocketConnectTiming, UnresolvableNameAndBadPortFail) {
  TSocket s;
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 23, 600, nullptr));
  EXPECT_EQ(s.Handle, -1);
  EXPECT_EQ(s.Failure, ConnectFailure::NameNotFound);
  // A resolver that finds nothing says the same, whatever the reason it had.
  s.Resolver = [](const std::string&) { return TResolveResult{}; };
  EXPECT_FALSE(s.Connect("127.0.0.1", 23, 600, nullptr));
  EXPECT_EQ(s.Failure, ConnectFailure::NameNotFound);
  s.Resolver = nullptr;
  EXPECT_FALSE(s.Connect("127.0.0.1", 0, 600, nullptr));
  EXPECT_FALSE(s.Connect("127.0.0.1", 70000, 600, nullptr));
  EXPECT_EQ(s.Handle, -1);
}

bool HaveIPv6Loopback() {
  TLoopbackListener probe(true);
  return probe.Ok();
}

// The address each IPType picks when the name has both families, and when it has one.
TEST(SocketConnectTiming, IPTypeChoosesTheFamily) {
  const bool v6 = HaveIPv6Loopback();
  TLoopbackListener on4;
  TLoopbackListener on6(true);
  ASSERT_TRUE(on4.Ok());
  struct Case {
    const char* host;  // with BothLoopbacks, "both"
    uint8_t ipType;
    bool connects;
    bool viaV6;
  };
  const Case cases[] = {
      {"both", 0, true, false},      {"both", 1, true, true},       {"both", 2, true, false},
      {"both", 3, true, true},       {"127.0.0.1", 0, true, false}, {"127.0.0.1", 1, false, false},
      {"127.0.0.1", 2, true, false}, {"127.0.0.1", 3, true, false}, {"::1", 0, false, false},
      {"::1", 1, true, true},        {"::1", 2, true, true},        {"::1", 3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " IPType " + std::to_string(c.ipType));
    if (c.viaV6 && !v6) {
      std::printf("skipping %s IPType %d: no ::1 on this machine\n", c.host, c.ipType);
      continue;
    }
    if (std::string(c.host) == "::1" && !v6) continue;
    TSocket s;
    if (std::string(c.host) == "both") s.Resolver = BothLoopbacks;
    s.IPType = c.ipType;
    // Both listeners share no port number, so each family is dialled at its own port;
    // the wrong family finds no listener there.
    const int port = c.viaV6 ? on6.PortNumber() : on4.PortNumber();
    const bool made = s.Connect(c.host, port, 600, nullptr);
    EXPECT_EQ(made, c.connects);
    if (!c.connects) {
      EXPECT_EQ(s.Handle, -1);
      continue;
    }
    EXPECT_EQ(s.UseIPv6, c.viaV6);
    const int server = c.viaV6 ? on6.Accept() : on4.Accept();
    ASSERT_GE(server, 0);
    close(server);
  }
}

TEST(SocketConnectTiming, AFamilyThatIsMissingCreatesNoSocket) {
  TSocket s;
  std::unique_ptr<std::vector<std::string>> log(StatusLog(s));
  s.IPType = 0;
  EXPECT_FALSE(s.Connect("::1", 23, 600, nullptr));
  EXPECT_TRUE(s.HasIPv6);
  EXPECT_EQ(s.Failure, ConnectFailure::NoAddressOfKind);
  EXPECT_TRUE(log->empty());  // not even "Using address"
}

// A resolver that answers only when the test lets it, and tells when its state is gone.
struct SlowResolver {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false;
  bool Called = false;
};

// True once the last owner of what watch points at let go (within 5 s).
bool WaitUntilGone(const std::weak_ptr<SlowResolver>& watch) {
  for (int i = 0; i < 500 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return watch.expired();
}

TEST(SocketConnectTiming, TimeLimitAndAbortLeaveASlowResolverBehind) {
  for (const bool byAbort : {false, true}) {
    SCOPED_TRACE(byAbort ? "abort" : "time limit");
    auto slow = std::make_shared<SlowResolver>();
    std::weak_ptr<SlowResolver> watch = slow;
    {
      auto s = std::make_unique<TSocket>();
      s->Resolver = [slow](const std::string&) {
        std::unique_lock<std::mutex> hold(slow->Lock);
        slow->Called = true;
        slow->Changed.notify_all();
        slow->Changed.wait(hold, [&] { return slow->Release; });
        return BothLoopbacks("");
      };
      int checks = 0;
      TAbortCheck abort = [&] { return byAbort && ++checks >= 2; };
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(s->Connect("slow.example", 23, byAbort ? 3000 : 50, abort));
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, std::chrono::seconds(5));
      if (!byAbort) {
        EXPECT_GE(took, std::chrono::milliseconds(450));
      }
      EXPECT_FALSE(s->Resolving());  // given up, not waited for
      EXPECT_EQ(s->Handle, -1);
      EXPECT_EQ(s->Failure, byAbort ? ConnectFailure::Cancelled : ConnectFailure::TimedOut);
    }  // the socket is freed while the resolver still runs
    {
      std::lock_guard<std::mutex> hold(slow->Lock);
      EXPECT_TRUE(slow->Called);
      slow->Release = true;
      slow->Changed.notify_all();
    }
    slow.reset();
    // The thread writes its late answer into the state it shares; once it is done that
    // state (holding the resolver, holding SlowResolver) goes away.
    EXPECT_TRUE(WaitUntilGone(watch));
  }
}

TEST(SocketConnectTiming, LateAnswerOfAnAbandonedResolverIsIgnored) {
  TLoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  auto slow = std::make_shared<SlowResolver>();
  std::weak_ptr<SlowResolver> watch = slow;
  TSocket s;
  s.Resolver = [slow](const std::string&) {
    std::unique_lock<std::mutex> hold(slow->Lock);
    slow->Changed.wait(hold, [&] { return slow->Release; });
    TResolveResult wrong;
    wrong.HasIPv4 = true;  // 0.0.0.0
    return wrong;
  };
  EXPECT_FALSE(s.Connect("slow.example", listener.PortNumber(), 30, nullptr));
  // A second call with a working resolver connects; the first answer lands afterwards
  // and changes nothing.
  s.Resolver = nullptr;
  ASSERT_TRUE(s.Connect("127.0.0.1", listener.PortNumber(), 600, nullptr));
  {
    std::lock_guard<std::mutex> hold(slow->Lock);
    slow->Release = true;
    slow->Changed.notify_all();
  }
  slow.reset();
  ASSERT_TRUE(WaitUntilGone(watch));
  EXPECT_EQ(s.IPv4Text, "127.0.0.1");
  EXPECT_TRUE(s.Connected);
  EXPECT_FALSE(s.Resolving());
}

}  // namespace
}  // namespace warden

namespace warden {
namespace {

using test::TStalledListener;

TEST(SocketConnectTiming, PendingConnectEndsAtTheTimeLimitOrOnAbort) {
  TStalledListener stalled;
  ASSERT_GT(stalled.Port, 0);
  if (!stalled.Stalls()) GTEST_SKIP() << "this kernel answers connections to a full queue";
  for (const bool byAbort : {false, true}) {
    SCOPED_TRACE(byAbort ? "abort" : "time limit");
    TSocket s;
    int checks = 0;
    TAbortCheck abort = [&] { return byAbort && ++checks >= 3; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Connect("127.0.0.1", stalled.Port, byAbort ? 3000 : 100, abort));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.Handle, -1);
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(s.Failure, byAbort ? ConnectFailure::Cancelled : ConnectFailure::TimedOut);
    if (byAbort) {
      EXPECT_EQ(checks, 3);
      EXPECT_LT(took, std::chrono::seconds(3));
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(950));
      EXPECT_LT(took, std::chrono::seconds(4));
    }
  }
}

}  // namespace
}  // namespace warden
