/*
 * Serves all telnet callers from one poll loop. Open must succeed before Run, which then works
 * until a stop signal or a poll error. A caller's bytes go through Receive to the session, or to a
 * child process while a transfer runs; everything for the caller gathers in the call's Pending,
 * which Send empties. HangUp releases a call's socket and transfer but only marks the entry as
 * closing, and Run erases marked entries at the end of a round, so references to a call stay valid
 * until then.
 */
#include "tarpon_sim/telnet_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bbs/records.h"
#include "loopback_listen.h"
#include "support/file_access.h"
#include "support/poll_wait.h"
#include "support/text_utils.h"
#include "tarpon_sim/bbs_creator.h"
#include "tarpon_sim/file_area.h"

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
  // The record must be read in full and carry the expected version before its other fields are
  // used.
  if (got != BbsConfig::Size || config.VersionText() != BbsVersion) {
    Error = name + " is not a configuration record of this BBS";
    return false;
  }
  DataPath = config.DataPath();
  SystemPath = WithTrailingSlash(Options.Directory);
  NodeCount = std::min<int>(config.NodeCount(), SysopNode - 1);
  // Telnet callers take the node numbers after the BBS's own, below the sysop's.
  int room = SysopNode - 1 - NodeCount;
  // A BBS that uses every number below the sysop's leaves room 0, and then no MaxCallers passes.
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
  // The lowest free number wins. A closing call holds its number until Run erases it, which
  // happens after Accept, so two entries in Calls never share a node.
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
    // A node without a readable status record is left out; it does not fail the whole list.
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
  // The session calls back through this, so the server must stay at its address while calls exist.
  call->Session = std::make_unique<TCallerSession>(node, [this] { return WhoIsOnline(); });
  // The telnet offers enter Pending first; Collect appends the session's first output behind them.
  call->Pending = call->Telnet.Open();
  call->Session->Start(nowMs);
  Log.Line("call " + IntToText(node));
  Collect(*call);
  Calls.push_back(std::move(call));
}

// Moves the session's output and report lines out, with 255 doubled for the wire.
void TTelnetServer::Collect(Call& call) {
  call.Session->SetEcho(call.Telnet.Echoing());
  // Only session output is escaped. The telnet commands already in Pending are in wire form, and
  // doubling their 255 would turn them into data.
  call.Pending += TTelnetHost::Escape(call.Session->TakeOutput());
  for (const std::string& event : call.Session->TakeEvents()) Log.Line(event);
  if (const auto kind = call.Session->TakeTransfer(); kind != TCallerSession::TransferKind::None) {
    StartTransfer(call, kind, MonotonicMs());
    // StartTransfer reports back to the session, so its output is taken again here and goes out
    // ahead of the protocol's bytes.
    call.Pending += TTelnetHost::Escape(call.Session->TakeOutput());
  }
  if (!call.TerminalLogged && !call.Telnet.TerminalType().empty()) {
    call.TerminalLogged = true;
    Log.Line("terminal " + IntToText(call.Session->NodeNumber()) + " " +
             call.Telnet.TerminalType());
  }
  // This can close the call, which is why Run tests Closing again after Collect.
  if (call.Pending.size() > MaxPending) HangUp(call, "dropped");
}

void TTelnetServer::Receive(Call& call, int64_t nowMs) {
  std::array<char, ReceiveBlock> block{};
  ssize_t n = ::recv(call.Fd.Get(), block.data(), block.size(), 0);
  // Zero is the caller's close; EAGAIN and EINTR only mean that nothing was read this time.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    HangUp(call, "hangup");
    return;
  }
  if (n < 0) return;
  std::string data, replies;
  call.Telnet.Feed(block.data(), static_cast<std::size_t>(n), data, replies);
  call.Pending += replies;
  if (call.Transfer) {
    // The protocol has the line: the caller's bytes are its, as they came.
    call.Transfer->ToChild += data;
    // What the child does not take yet stays in ToChild, and Run then polls its link for room.
    call.Transfer->Write();
    return;
  }
  // The echo setting may have changed with this block's negotiation.
  call.Session->SetEcho(call.Telnet.Echoing());
  call.Session->Receive(data, nowMs);
  Collect(call);
}

void TTelnetServer::Send(Call& call) {
  while (!call.Pending.empty() && call.Fd.IsOpen()) {
    ssize_t n = ::send(call.Fd.Get(), call.Pending.data(), call.Pending.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full. Run asks for POLLOUT as long as Pending holds something, which leads
    // back here.
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      HangUp(call, "hangup");
      return;
    }
    call.Pending.erase(0, static_cast<std::size_t>(n));
  }
  // A finished session ends the call only after its last screen has left Pending; otherwise the
  // caller would lose the end of it.
  if (call.Pending.empty() && call.Session->Finished() && call.Fd.IsOpen()) {
    ::shutdown(call.Fd.Get(), SHUT_RDWR);
    HangUp(call, "ended");
  }
}

void TTelnetServer::StartTransfer(Call& call, TCallerSession::TransferKind kind, int64_t nowMs) {
  const int node = call.Session->NodeNumber();
  auto driver = std::make_unique<TProtocolDriver>();
  bool started = false;
  std::string what;
  if (kind == TCallerSession::TransferKind::Download) {
    const std::vector<std::string> batch = FileArea::DownloadBatch(FileArea::FilesDir(SystemPath));
    // With nothing to send, no child is started and the session gets the line back at once.
    if (batch.empty()) {
      call.Session->TransferEnded("The file area is empty.", false, nowMs);
      return;
    }
    std::vector<std::string> args = {"sz", "-q"};
    args.insert(args.end(), batch.begin(), batch.end());
    std::size_t bytes = 0;
    what = "Sending " + IntToText(static_cast<int>(batch.size())) + " files:";
    for (const auto& path : batch) {
      std::error_code failed;
      bytes += static_cast<std::size_t>(std::filesystem::file_size(path, failed));
      what += " " + std::filesystem::path(path).filename().string();
    }
    // Rounds up to whole kilobytes: 1 byte gives 1k and 2049 bytes give 3k.
    what += ", " + IntToText(static_cast<int>((bytes + 1023) / 1024)) + "k.";
    started = driver->Start(args, FileArea::FilesDir(SystemPath));
    call.Uploading = false;
    call.BatchSize = batch.size();
  } else {
    const std::string uploads = FileArea::UploadsDir(SystemPath);
    // The node number keeps uploads that run at the same time in separate directories.
    call.Staging = uploads + ".receiving-" + IntToText(node) + "/";
    std::error_code failed;
    // A directory left over from an earlier call would make the mkdir below fail.
    std::filesystem::remove_all(call.Staging, failed);
    started = EnsureDirectory(uploads) && ::mkdir(call.Staging.c_str(), 0700) == 0 &&
              // Restricted: no name reaches outside the directory it runs in.
              driver->Start({"rz", "-q", "-R"}, call.Staging);
    what = "Send your file; it goes to the uploads area.";
    call.Uploading = true;
  }
  if (!started) {
    Log.Line("transfer " + IntToText(node) + " failed to start: " + driver->Error);
    if (call.Uploading) {
      std::error_code failed;
      std::filesystem::remove_all(call.Staging, failed);
    }
    call.Session->TransferEnded("The transfer could not start.", false, nowMs);
    return;
  }
  Log.Line(std::string(call.Uploading ? "upload " : "download ") + IntToText(node) + " started");
  call.Session->TransferStarted(what);
  // Set last, and only on success: from here on Receive hands the caller's bytes to the child
  // instead of the session.
  call.Transfer = std::move(driver);
}

void TTelnetServer::RelayTransfer(Call& call, short linkEvents, short exitEvents, int64_t nowMs) {
  TProtocolDriver& t = *call.Transfer;
  if ((linkEvents & POLLOUT) != 0) t.Write();
  const bool ended = (exitEvents & (POLLIN | POLLHUP | POLLERR)) != 0;
  // After the child's exit, what it wrote last is still to be read.
  while (t.LinkFd() >= 0 && ((linkEvents & (POLLIN | POLLHUP | POLLERR)) != 0 || ended)) {
    std::string out;
    if (!t.Read(out) || out.empty()) break;
    // TextModeWire takes the place of Escape here, because a CR from the protocol needs its NUL as
    // well as a 255 its double.
    call.Pending += FileArea::TextModeWire(out.data(), out.size());
    // While the child runs, one read per wake-up lets Run check RelayLimit before the next. After
    // its exit the loop goes on until the link is empty, since EndTransfer drops the driver.
    if (!ended) break;
  }
  if (!ended) return;
  const int code = t.Reap();
  // A negative code leaves the transfer in place, to be tried again in a later round.
  if (code >= 0) EndTransfer(call, code, nowMs);
}

void TTelnetServer::EndTransfer(Call& call, int exitCode, int64_t nowMs) {
  // Clearing Transfer gives the line back to the session, as Receive routes by it.
  call.Transfer.reset();
  const std::string node = IntToText(call.Session->NodeNumber());
  std::string result;
  bool ok = exitCode == 0;
  if (call.Uploading) {
    const std::vector<std::string> stored =
        FileArea::StoreUploads(call.Staging, FileArea::UploadsDir(SystemPath));
    std::string names;
    for (const auto& name : stored) names += (names.empty() ? "" : ", ") + name;
    for (const auto& name : stored) Log.Line("upload " + node + " stored " + TSimLog::Quote(name));
    // Exit code 0 alone is not enough for an upload; at least one file must have been stored.
    ok = ok && !stored.empty();
    // The order of the tests matters: 127 is the shell's code for a command not found and comes
    // before the general failures. Exit code 1 with a.zip stored gives "The upload did not finish;
    // kept: a.zip."
    result = exitCode == 127  ? "The transfer could not start: rz is not installed here."
             : ok             ? "Thank you for the upload: " + names + "."
             : stored.empty() ? "Nothing was received."
                              : "The upload did not finish; kept: " + names + ".";
  } else if (exitCode == 127) {
    result = "The transfer could not start: sz is not installed here.";
  } else {
    result = ok ? "Download complete: " + IntToText(static_cast<int>(call.BatchSize)) + " files."
                : "The download did not finish.";
  }
  Log.Line(std::string(call.Uploading ? "upload " : "download ") + node +
           (ok ? " complete" : " failed") + " exit " + IntToText(exitCode));
  call.Session->TransferEnded(result, ok, nowMs);
}

void TTelnetServer::HangUp(Call& call, const std::string& why) {
  // A second call does nothing, so the log gets one closing line per call and the first reason
  // stands.
  if (call.Closing) return;
  call.Closing = true;
  if (call.Transfer) {
    call.Transfer->Kill();
    call.Transfer.reset();
    if (call.Uploading) {
      std::error_code failed;
      // A broken-off upload is deleted with its directory, whereas EndTransfer stores what arrived
      // even when rz reports a failure.
      std::filesystem::remove_all(call.Staging, failed);
    }
  }
  int node = call.Session->NodeNumber();
  if (call.Session->LoggedOn()) Log.Line("logoff " + IntToText(node));
  Log.Line(why + " " + IntToText(node));
  call.Fd.Reset();
}

int TTelnetServer::PollTimeout(int64_t nowMs) const {
  int64_t next = nowMs + IdlePollMs;
  for (const auto& call : Calls) {
    int64_t due = call->Session->NextDeadline();
    // A negative deadline means the session has nothing planned.
    if (due >= 0) next = std::min(next, due);
  }
  // A deadline already past gives 0, so poll returns at once; one 500 ms ahead gives 500.
  return static_cast<int>(std::clamp<int64_t>(next - nowMs, 0, IdlePollMs));
}

void TTelnetServer::GoingDown() {
  // The notice bypasses Collect, so it is escaped here. Pending is already in wire form, and the
  // two can be joined as they are.
  const std::string notice =
      TTelnetHost::Escape("\r\n\r\n" + TNodeScreens::Color(0x0C) +
                          "The BBS is going down now. Please call again later." + "\x1b[0m\r\n");
  for (auto& call : Calls) {
    if (!call->Fd.IsOpen()) continue;
    if (call->Transfer) call->Transfer->Kill();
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
    // The order is fixed, as the loop below finds entries by index: signals, listener, one entry
    // per call, then two per call for its transfer. With 2 calls, the second has its socket at 3,
    // its link at 6 and its exit at 7. Calls without a transfer still get their two entries, or
    // the indices would shift.
    fds.push_back({Signals.Fd(), POLLIN, 0});
    fds.push_back({Listener.Get(), POLLIN, 0});
    for (const auto& call : Calls) {
      short events = POLLIN;
      if (!call->Pending.empty()) events |= POLLOUT;
      fds.push_back({call->Fd.Get(), events, 0});
    }
    // Each running transfer's link and exit, after the calls; fd -1 is left out by poll.
    const std::size_t calls = Calls.size();
    for (const auto& call : Calls) {
      short link = 0;
      int linkFd = -1, exitFd = -1;
      if (call->Transfer) {
        linkFd = call->Transfer->LinkFd();
        exitFd = call->Transfer->ExitFd();
        // A slow caller thus holds the child back; reading on could fill Pending past MaxPending
        // and drop the call.
        if (call->Pending.size() < RelayLimit) link |= POLLIN;
        if (!call->Transfer->ToChild.empty()) link |= POLLOUT;
        // Poll reports POLLHUP even when no events are asked for, so a closed link left in the
        // list could wake the loop again and again.
        if (link == 0) linkFd = -1;
      }
      fds.push_back({linkFd, link, 0});
      fds.push_back({exitFd, POLLIN, 0});
    }
    int ready = ::poll(fds.data(), fds.size(), PollTimeout(MonotonicMs()));
    // An interrupted poll leaves revents at 0, so the round goes on with timed work only.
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
    std::size_t polled = calls;
    for (std::size_t i = 0; i < polled; ++i) {
      Call& call = *Calls[i];
      short revents = fds[i + 2].revents;
      // A hang-up or error is also met with a read: once the remaining data is taken, recv returns
      // 0 or the error and Receive closes the call.
      if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(call, now);
      const pollfd& link = fds[2 + calls + 2 * i];
      const pollfd& exited = fds[3 + calls + 2 * i];
      if (!call.Closing && call.Transfer) {
        // Receive may have started this transfer just now, after the poll. Its entries then hold
        // -1 and count as no events.
        RelayTransfer(call, link.fd >= 0 ? link.revents : 0, exited.fd >= 0 ? exited.revents : 0,
                      now);
        Collect(call);
      }
      if (!call.Closing) {
        // Runs in each round whether or not the socket had events, since planned screens depend on
        // time.
        call.Session->Service(now);
        Collect(call);
      }
      if (!call.Closing && !call.Pending.empty()) Send(call);
      // With nothing left to send, Send is still the place where a finished call is shut down and
      // marked.
      if (!call.Closing && call.Session->Finished() && call.Pending.empty()) Send(call);
    }
    if (fds[1].revents & POLLIN) Accept(now);
    // Entries go only after the loop, because its indices tie Calls to fds.
    Calls.erase(
        std::remove_if(Calls.begin(), Calls.end(), [](const auto& c) { return c->Closing; }),
        Calls.end());
  }
  // Reached after a stop signal and after a poll error alike, so callers still connected get the
  // notice in both cases.
  GoingDown();
  Log.Line("bye");
  return 0;
}

}  // namespace warden
