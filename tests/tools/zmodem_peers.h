#pragma once
// Runs ZModem peers as processes for the interop and fault tests: Warden's own
// zmodem_tool, lrzsz's sz and rz, and the fault proxy. Every peer runs with its end of a
// loopback TCP connection as its standard input and output, the way sz and rz run on a
// remote login; the proxy, when asked for, sits between the two ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec_argv.h"
#include "file_text.h"

namespace warden::zmtest {

inline std::string ToolsDir() {
  if (const char* tools = std::getenv("WARDEN_TOOLS"); tools != nullptr && *tools != '\0')
    return tools;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "tools").string();
}
inline std::string ZmodemTool() {
  return ToolsDir() + "/zmodem_tool/zmodem_tool";
}
inline std::string FaultProxy() {
  return ToolsDir() + "/fault_proxy/fault_proxy";
}

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& o) noexcept : Fd(o.Fd) { o.Fd = -1; }
  TFd& operator=(TFd&& o) noexcept {
    Reset();
    Fd = o.Fd;
    o.Fd = -1;
    return *this;
  }
  void Reset() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  int Fd = -1;
};

inline void SetWindow(int s, int window) {
  if (window <= 0 || s < 0) return;
  (void)::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
  (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
}

inline int ListenLoopback(int& port, int window = 0) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SetWindow(s, window);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

inline int ConnectLoopback(int port, int window = 0) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SetWindow(s, window);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  return s;
}

// A child process, killed when the object goes if it is still running.
class TChild {
 public:
  TChild() = default;
  ~TChild() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // io: the descriptor for standard input and output (-1: /dev/null); out and err: files.
  bool Start(const std::vector<std::string>& args, const std::string& cwd, int io,
             const std::string& out, const std::string& err) {
    Pid = ::fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      // A peer must see a broken link as a real program would, whatever the test ignores.
      ::signal(SIGPIPE, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      const int o = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = err.empty() ? null : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(io >= 0 ? io : null, 0);
      ::dup2(io >= 0 ? io : o, 1);
      ::dup2(e, 2);
      test::ExecArgv(args);
    }
    return true;
  }

  // The exit code, or -2 when it had to be killed after timeoutMs.
  int Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = ::wait4(Pid, &status, WNOHANG, &Usage);
      if (r == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
        Pid = -1;
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  pid_t Pid = -1;
  // CPU use of the child once Wait has seen it end.
  struct rusage Usage {};
};

// Waits for a "port N" line in a file a child writes.
inline int WaitForPort(const std::string& file, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream in(test::FileText(file));
    std::string word;
    int port = 0;
    if (in >> word >> port && word == "port" && port > 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The two ends of one loopback connection, optionally through the fault proxy with the
// given fault arguments. The proxy's report ("forward N back M") lands in ProxyOut.
struct TLink {
  bool Make(const std::vector<std::string>& proxyFaults, const std::string& scratch) {
    int port = 0;
    TFd server(ListenLoopback(port, Window));
    if (server.Fd < 0) return false;
    int target = port;
    if (UseProxy) {
      // A fresh report file per link: an old one would name a dead proxy's port.
      static int links = 0;
      ProxyOut = scratch + "/proxy" + std::to_string(++links) + ".out";
      ProxyLog = scratch + "/proxy" + std::to_string(links) + ".log";
      ::unlink(ProxyOut.c_str());
      std::vector<std::string> args = {FaultProxy(), "--to", std::to_string(port), "--log",
                                       ProxyLog};
      if (Window > 0) args.insert(args.end(), {"--window", std::to_string(Window)});
      args.insert(args.end(), proxyFaults.begin(), proxyFaults.end());
      if (!Proxy.Start(args, "", -1, ProxyOut, scratch + "/proxy.err")) return false;
      target = WaitForPort(ProxyOut, 10000);
      if (target < 0) return false;
    }
    Sender = TFd(ConnectLoopback(target, Window));
    Receiver = TFd(::accept4(server.Fd, nullptr, nullptr, SOCK_CLOEXEC));
    return Sender.Fd >= 0 && Receiver.Fd >= 0;
  }
  // Bytes the proxy delivered from the sender to the receiver.
  long long Forwarded() {
    if (Proxy.Pid > 0) Proxy.Wait(70000);
    const std::string text = test::FileText(ProxyOut);
    const std::size_t at = text.find("forward ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 8);
  }
  bool UseProxy = false;
  // Socket buffer size on every connection; 0 leaves the system's.
  int Window = 0;
  TChild Proxy;
  std::string ProxyOut;
  // The headers the proxy saw pass, one a line: time, "forward" or "back", offset, type.
  std::string ProxyLog;
  TFd Sender;
  TFd Receiver;
};

enum class Peer { Driver, Lrzsz };

// Who sends to whom, with its name in reports ("sz->driver").
struct TDirection {
  const char* Name;
  Peer From;
  Peer To;
};

// The two peers of one transfer.
struct TPeers {
  // Starts the receiver on `receiverEnd` (lrzsz's rz in `dir`, as it takes no directory),
  // then the sender on `senderEnd`, and closes both ends here, so that each peer alone
  // holds its own; false when either could not start. `receiverOut` and `senderOut` take
  // the peers' standard output ("": none).
  bool Start(const std::vector<std::string>& receive, const std::vector<std::string>& send, Peer to,
             const std::string& dir, TFd& receiverEnd, TFd& senderEnd,
             const std::string& receiverOut = "", const std::string& senderOut = "") {
    if (!Receiver.Start(receive, to == Peer::Lrzsz ? dir : "", receiverEnd.Fd, "", receiverOut))
      return false;
    if (!Sender.Start(send, "", senderEnd.Fd, "", senderOut)) return false;
    receiverEnd.Reset();
    senderEnd.Reset();
    return true;
  }

  TChild Receiver;
  TChild Sender;
};

// The command line of a sending peer, before its options and files.
inline std::vector<std::string> SenderCommand(Peer peer) {
  if (peer == Peer::Driver) return {ZmodemTool(), "send", "--stdio"};
  return {"sz", "-q"};
}

// The command line of a peer receiving into `dir`, before its options; lrzsz's rz takes no
// directory and is started in it.
inline std::vector<std::string> ReceiverCommand(Peer peer, const std::string& dir) {
  if (peer == Peer::Driver) return {ZmodemTool(), "receive", "--stdio", "--dir", dir};
  return {"rz", "-q"};
}

struct TTransfer {
  Peer From = Peer::Driver;
  Peer To = Peer::Driver;
  std::vector<std::string> Files;  // full paths of the files sent
  std::string Dir;                 // receiving directory
  std::vector<std::string> SenderArgs;
  std::vector<std::string> ReceiverArgs;
  std::vector<std::string> Faults;
  bool UseProxy = false;
  // The sender stands behind a text-mode telnet server (the proxy plays its part) and the
  // driver receives as the terminal does, in telnet mode.
  bool Telnet = false;
  int Window = 0;
  int TimeoutMs = 120000;
  std::string Scratch;

  int SenderExit = -1;
  int ReceiverExit = -1;
  std::string SenderReport;
  std::string ReceiverReport;
  long long Forwarded = -1;
  std::string ProxyLog;  // the headers the proxy saw, when it ran

  // How many headers of the type (its name, e.g. "ZRPOS") the receiver sent.
  int ReceiverSent(const std::string& type) const {
    std::istringstream in(test::FileText(ProxyLog));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      n += line.find(" back ") != std::string::npos &&
           line.find(" " + type + " ") != std::string::npos;
    }
    return n;
  }

  bool Run() {
    TLink link;
    link.UseProxy = UseProxy || Telnet || !Faults.empty();
    link.Window = Window;
    std::vector<std::string> proxyArgs = Faults;
    if (Telnet) proxyArgs.insert(proxyArgs.begin(), "--telnetd");
    if (!link.Make(proxyArgs, Scratch)) return false;
    std::vector<std::string> send = SenderCommand(From);
    send.insert(send.end(), SenderArgs.begin(), SenderArgs.end());
    send.insert(send.end(), Files.begin(), Files.end());
    std::vector<std::string> receive = ReceiverCommand(To, Dir);
    if (To == Peer::Driver && Telnet) receive.push_back("--telnet");
    receive.insert(receive.end(), ReceiverArgs.begin(), ReceiverArgs.end());
    TPeers peers;
    const std::string rOut = Scratch + "/receiver.report";
    const std::string sOut = Scratch + "/sender.report";
    if (!peers.Start(receive, send, To, Dir, link.Receiver, link.Sender, rOut, sOut)) return false;
    SenderExit = peers.Sender.Wait(TimeoutMs);
    ReceiverExit = peers.Receiver.Wait(TimeoutMs);
    SenderReport = test::FileText(sOut);
    ReceiverReport = test::FileText(rOut);
    if (link.UseProxy) {
      Forwarded = link.Forwarded();
      ProxyLog = link.ProxyLog;
    }
    return true;
  }
};

// The SHA-256 of a file, as sha256sum prints it; empty when it cannot be read.
inline std::string Digest(const std::string& path) {
  if (!std::filesystem::exists(path)) return "";
  const std::string cmd = "sha256sum '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char buf[128] = {};
  std::string out;
  if (std::fgets(buf, sizeof buf, p) != nullptr) out = buf;
  ::pclose(p);
  return out.substr(0, out.find(' '));
}

}  // namespace warden::zmtest
