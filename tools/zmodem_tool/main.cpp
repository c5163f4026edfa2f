// zmodem_tool: runs Warden's ZModem sender or receiver over a TCP connection (connect to
// or listen on loopback) or over standard input and output, and prints what became of
// each file and the final status.
//
//   zmodem_tool send    [link] [options] FILE...
//   zmodem_tool receive [link] [options]
// link:    --connect PORT | --listen PORT (0 picks a free one, printed as "port N")
//          | --stdio (the default; the report then goes to standard error)
// options: --dir DIR (where received files go, default ".")  --no-resume
//          --manage N (management option offered or kept)
//          --overwrite (an existing file may be replaced or appended to when the sender
//          asks for it, as "overwrite = yes" allows)
//          --window BYTES (TCP socket buffers: bounds the data in flight, which a receiver
//          that gives up after a few kilobytes of stale data after an error needs)
//          --trace FILE (writes every header sent and read, with the time in
//          milliseconds, the frame type, its position and the state, to FILE)
//          --telnet (the link is a telnet session, as the terminal's is: 255 doubled on
//          the way out, telnet commands and a text-mode server's CR NUL undone on the
//          way in; with --stdio, standard input must then be a socket)
// At the end, one "outcome NAME BYTES RESULT PLACEMENT STATUS" line per file.
// Exit code 0 when every file arrived or was sent whole and the transfer ended cleanly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/socket.h"
#include "stdio_socket.h"
#include "support/file_access.h"
#include "support/poll_wait.h"
#include "zmodem/zmodem.h"

namespace {

using namespace warden;

struct Options {
  bool Sending = false;
  enum { Stdio, Connect, Listen } Link = Stdio;
  int Port = 0;
  std::string Dir = ".";
  bool Resume = true;
  bool Overwrite = false;
  int Manage = -1;
  int Window = 0;
  std::string Trace;
  bool Telnet = false;
  std::vector<std::string> Files;
};

int Usage() {
  std::fprintf(stderr,
               "usage: zmodem_tool send|receive [--connect PORT | --listen PORT | --stdio]\n"
               "       [--dir DIR] [--no-resume] [--overwrite] [--manage N] [--window BYTES]\n"
               "       [--trace FILE] [--telnet]\n"
               "       [FILE...]\n");
  return 2;
}

int ListenOnce(int port, FILE* report) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return -1;
  const int one = 1;
  (void)::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server, 1) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(server);
    return -1;
  }
  std::fprintf(report, "port %d\n", ntohs(addr.sin_port));
  std::fflush(report);
  const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(server);
  return fd;
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  Options opt;
  const std::string mode = argv[1];
  if (mode == "send") {
    opt.Sending = true;
  } else if (mode != "receive") {
    return Usage();
  }
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--connect") {
      opt.Link = Options::Connect;
      opt.Port = std::atoi(value().c_str());
    } else if (a == "--listen") {
      opt.Link = Options::Listen;
      opt.Port = std::atoi(value().c_str());
    } else if (a == "--stdio") {
      opt.Link = Options::Stdio;
    } else if (a == "--dir") {
      opt.Dir = value();
    } else if (a == "--no-resume") {
      opt.Resume = false;
    } else if (a == "--overwrite") {
      opt.Overwrite = true;
    } else if (a == "--window") {
      opt.Window = std::atoi(value().c_str());
    } else if (a == "--telnet") {
      opt.Telnet = true;
    } else if (a == "--trace") {
      opt.Trace = value();
    } else if (a == "--manage") {
      opt.Manage = std::atoi(value().c_str());
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Usage();
    } else {
      opt.Files.push_back(a);
    }
  }
  if (opt.Sending && opt.Files.empty()) return Usage();
  ::signal(SIGPIPE, SIG_IGN);

  FILE* report = opt.Link == Options::Stdio ? stderr : stdout;
  std::unique_ptr<TSocketBase> socket;
  if (opt.Link == Options::Stdio && !opt.Telnet) {
    socket = std::make_unique<TStdioSocket>(0, 1);
  } else {
    const int fd = opt.Link == Options::Stdio    ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                   : opt.Link == Options::Listen ? ListenOnce(opt.Port, report)
                                                 : ConnectTo(opt.Port);
    if (fd < 0) {
      std::fprintf(report, "error cannot %s port %d: %s\n",
                   opt.Link == Options::Listen ? "listen on" : "connect to", opt.Port,
                   std::strerror(errno));
      return 1;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (opt.Window > 0) {
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &opt.Window, sizeof opt.Window);
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &opt.Window, sizeof opt.Window);
    }
    auto tcp = std::make_unique<TSocket>(65536, 65536);
    tcp->Attach(fd);
    tcp->TelnetMode = opt.Telnet;
    // A link handed in on standard input stays up for whoever holds it after the transfer,
    // as a terminal's session does.
    if (opt.Link == Options::Stdio) tcp->DisconnectOnFree = false;
    socket = std::move(tcp);
  }

  TZModem z(*socket, opt.Sending ? ZVariant::Upload : ZVariant::Download);
  z.ResumeAllowed = opt.Resume;
  z.OverwriteAllowed = opt.Overwrite;
  if (opt.Manage >= 0) {
    z.ManagementOption = static_cast<uint8_t>(opt.Manage);
    if (!opt.Sending) z.LocalManagementOption = static_cast<uint8_t>(opt.Manage);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> trace(nullptr, &std::fclose);
  if (!opt.Trace.empty()) {
    trace.reset(std::fopen(opt.Trace.c_str(), "w"));
    if (!trace) {
      std::fprintf(report, "error cannot write %s: %s\n", opt.Trace.c_str(), std::strerror(errno));
      return 1;
    }
    const int64_t start = MonotonicMs();
    z.TraceProc = [&trace, start](TZModem& m, ZTrace event, uint8_t type, uint32_t position) {
      static const char* const events[] = {"sent", "read", "bad-header", "bad-subpacket"};
      std::fprintf(trace.get(), "%lld %s %s %u state %d file %lld\n",
                   static_cast<long long>(MonotonicMs() - start), events[static_cast<int>(event)],
                   FrameName(type), position, static_cast<int>(m.State),
                   static_cast<long long>(m.FilePosition));
    };
  }
  int failures = 0;
  z.FileEventProc = [&](TProtocol& p, uint8_t event) {
    const char* what = nullptr;
    switch (event) {
      case FeReceiveComplete:
        what = "complete";
        break;
      case FeReceiveFailed:
        what = "failed";
        ++failures;
        break;
      case FeReceiveRefused:
        what = "skipped";
        break;
      case FeSendComplete:
        what = "complete";
        break;
      case FeSendFailed:
        what = "failed";
        ++failures;
        break;
      case FeSendSkipped:
        what = "skipped";
        break;
      default:
        return;
    }
    std::fprintf(report, "%s %s %lld errors %u\n", what, p.FileName.c_str(),
                 static_cast<long long>(p.BytesDone), p.TotalErrors);
    std::fflush(report);
  };
  std::vector<uint8_t> list;
  if (opt.Sending) {
    std::size_t total = 1;
    for (const auto& f : opt.Files) total += f.size() + 1;
    z.AllocFileList(list, static_cast<uint16_t>(std::min<std::size_t>(total, 65535)));
    for (const auto& f : opt.Files) {
      z.AddFile(list, f);
      if (z.Status != PsOk) {
        std::fprintf(report, "error the file list is full at %s\n", f.c_str());
        return 1;
      }
    }
    z.SetFileList(&list);
    z.Send();
  } else {
    z.SetDestDir(WithTrailingSlash(opt.Dir));
    z.Receive();
  }
  const uint16_t status = z.Status;
  static const char* const results[] = {"complete", "partial", "skipped", "refused", "failed"};
  static const char* const placements[] = {"new", "continued", "renamed", "replaced", "appended"};
  for (const TFileOutcome& o : z.Outcomes) {
    std::fprintf(report, "outcome %s %lld %s %s %u\n", o.Name.c_str(),
                 static_cast<long long>(o.Bytes), results[static_cast<int>(o.Result)],
                 placements[static_cast<int>(o.Placement)], o.Status);
  }
  std::fprintf(report, "status %u errors %u\n", status, z.TotalErrors);
  std::fflush(report);
  return status == PsOk && failures == 0 ? 0 : 1;
}
