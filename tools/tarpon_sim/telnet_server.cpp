#include "tarpon_sim/telnet_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "bbs/records.h"
#include "loopback_listen.h"
#include "support/file_access.h"
#include "support/poll_wait.h"
#include "support/text_utils.h"

namespace warden {

bool TTelnetServer::Open() {
  std::string name = WithTrailingSlash(Options.Directory) + "tarpon.dat";
  BbsConfig config;
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  ssize_t got = ::read(fd, config.Bytes.data(), config.Bytes.size());
  ::close(fd);
  if (got != BbsConfig::Size || config.VersionText() != BbsVersion) {
    Error = name + " is not a configuration record of this BBS";
    return false;
  }
  DataPath = config.DataPath();
  NodeCount = std::min<int>(config.NodeCount(), SysopNode - 1);
  // Telnet callers take the node numbers after the BBS's own, below the sysop's.
  int room = SysopNode - 1 - NodeCount;
  if (Options.MaxCallers < 1 || Options.MaxCallers > room) {
    Error = "room for 1 to " + IntToText(room) + " callers after the BBS's " +
            IntToText(NodeCount) + " nodes";
    return false;
  }

  Listener.Reset(ListenOnLoopback(Options.Port, 16, BoundPort, SOCK_NONBLOCK));
  if (!Listener.IsOpen()) {
    Error =
        "cannot listen on 127.0.0.1 port " + IntToText(Options.Port) + ": " + std::strerror(errno);
    return false;
  }

  // A caller who hangs up shows up as EPIPE, not a killed BBS.
  if (!Signals.Open(Error)) return false;
  return true;
}

int TTelnetServer::FreeNode() const {
  for (int n = NodeCount + 1; n <= NodeCount + Options.MaxCallers; ++n) {
    bool taken = std::any_of(Calls.begin(), Calls.end(),
                             [n](const auto& c) { return c->Session->NodeNumber() == n; });
    if (!taken) return n;
  }
  return 0;
}

std::vector<WhoEntry> TTelnetServer::WhoIsOnline() const {
  std::vector<WhoEntry> who;
  // As a node does: the status records tell who is on the BBS's own nodes.
  for (int n = 1; n <= NodeCount; ++n) {
    NodeStatus other;
    int fd = ::open(NodeStatusFile(DataPath, n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    bool whole = ::pread(fd, other.Bytes.data(), other.Bytes.size(), 0) == NodeStatus::Size;
    ::close(fd);
    if (whole && other.Active()) who.push_back({n, other.UserName(), other.Action()});
  }
  for (const auto& call : Calls) {
    const TCallerSession& s = *call->Session;
    if (s.LoggedOn()) who.push_back({s.NodeNumber(), s.UserName(), s.Action()});
  }
  return who;
}

void TTelnetServer::Accept(int64_t nowMs) {
  // One caller per wake-up; the listener stays readable while more are waiting.
  TUniqueFd fd(::accept4(Listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.IsOpen()) return;
  int node = FreeNode();
  if (node == 0) {
    std::string busy = TNodeScreens::NodesBusy();
    (void)::send(fd.Get(), busy.data(), busy.size(), MSG_NOSIGNAL);
    Log.Line("busy");
    return;
  }
  auto call = std::make_unique<Call>();
  call->Fd = std::move(fd);
  call->Session = std::make_unique<TCallerSession>(node, [this] { return WhoIsOnline(); });
  call->Pending = call->Telnet.Open();
  call->Session->Start(nowMs);
  Log.Line("call " + IntToText(node));
  Collect(*call);
  Calls.push_back(std::move(call));
}

// Moves the session's output and report lines out, with 255 doubled for the wire.
void TTelnetServer::Collect(Call& call) {
  call.Session->SetEcho(call.Telnet.Echoing());
  call.Pending += TTelnetHost::Escape(call.Session->TakeOutput());
  for (const std::string& event : call.Session->TakeEvents()) Log.Line(event);
  if (!call.TerminalLogged && !call.Telnet.TerminalType().empty()) {
    call.TerminalLogged = true;
    Log.Line("terminal " + IntToText(call.Session->NodeNumber()) + " " +
             call.Telnet.TerminalType());
  }
  if (call.Pending.size() > MaxPending) HangUp(call, "dropped");
}

void TTelnetServer::Receive(Call& call, int64_t nowMs) {
  std::array<char, ReceiveBlock> block{};
  ssize_t n = ::recv(call.Fd.Get(), block.data(), block.size(), 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    HangUp(call, "hangup");
    return;
  }
  if (n < 0) return;
  std::string data, replies;
  call.Telnet.Feed(block.data(), static_cast<std::size_t>(n), data, replies);
  call.Pending += replies;
  // The echo setting may have changed with this block's negotiation.
  call.Session->SetEcho(call.Telnet.Echoing());
  call.Session->Receive(data, nowMs);
  Collect(call);
}

void TTelnetServer::Send(Call& call) {
  while (!call.Pending.empty() && call.Fd.IsOpen()) {
    ssize_t n = ::send(call.Fd.Get(), call.Pending.data(), call.Pending.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      HangUp(call, "hangup");
      return;
    }
    call.Pending.erase(0, static_cast<std::size_t>(n));
  }
  if (call.Pending.empty() && call.Session->Finished() && call.Fd.IsOpen()) {
    ::shutdown(call.Fd.Get(), SHUT_RDWR);
    HangUp(call, "ended");
  }
}

void TTelnetServer::HangUp(Call& call, const std::string& why) {
  if (call.Closing) return;
  call.Closing = true;
  int node = call.Session->NodeNumber();
  if (call.Session->LoggedOn()) Log.Line("logoff " + IntToText(node));
  Log.Line(why + " " + IntToText(node));
  call.Fd.Reset();
}

int TTelnetServer::PollTimeout(int64_t nowMs) const {
  int64_t next = nowMs + IdlePollMs;
  for (const auto& call : Calls) {
    int64_t due = call->Session->NextDeadline();
    if (due >= 0) next = std::min(next, due);
  }
  return static_cast<int>(std::clamp<int64_t>(next - nowMs, 0, IdlePollMs));
}

void TTelnetServer::GoingDown() {
  const std::string notice =
      TTelnetHost::Escape("\r\n\r\n" + TNodeScreens::Color(0x0C) +
                          "The BBS is going down now. Please call again later." + "\x1b[0m\r\n");
  for (auto& call : Calls) {
    if (!call->Fd.IsOpen()) continue;
    // One try without waiting: a caller who does not read is not worth a delay.
    std::string last = call->Pending + notice;
    (void)::send(call->Fd.Get(), last.data(), last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(call->Fd.Get(), SHUT_RDWR);
    HangUp(*call, "ended");
  }
  Calls.clear();
}

int TTelnetServer::Run() {
  Log.Line("listening " + IntToText(BoundPort));
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({Signals.Fd(), POLLIN, 0});
    fds.push_back({Listener.Get(), POLLIN, 0});
    for (const auto& call : Calls) {
      short events = POLLIN;
      if (!call->Pending.empty()) events |= POLLOUT;
      fds.push_back({call->Fd.Get(), events, 0});
    }
    int ready = ::poll(fds.data(), fds.size(), PollTimeout(MonotonicMs()));
    if (ready < 0 && errno != EINTR) {
      Log.Line("error poll: " + std::string(std::strerror(errno)));
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (const int number = Signals.Take(); number != 0) Log.Line("signal " + IntToText(number));
      break;
    }
    int64_t now = MonotonicMs();
    // The calls polled are the first ones of the list; one accepted below joins at the end.
    std::size_t polled = fds.size() - 2;
    for (std::size_t i = 0; i < polled; ++i) {
      Call& call = *Calls[i];
      short revents = fds[i + 2].revents;
      if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(call, now);
      if (!call.Closing) {
        call.Session->Service(now);
        Collect(call);
      }
      if (!call.Closing && !call.Pending.empty()) Send(call);
      if (!call.Closing && call.Session->Finished() && call.Pending.empty()) Send(call);
    }
    if (fds[1].revents & POLLIN) Accept(now);
    Calls.erase(
        std::remove_if(Calls.begin(), Calls.end(), [](const auto& c) { return c->Closing; }),
        Calls.end());
  }
  GoingDown();
  Log.Line("bye");
  return 0;
}

}  // namespace warden
