#pragma once
// Runs the tools' deaf_host for a test: a host on 127.0.0.1 that never reads what the
// client sends, optionally flooding it with given bytes (cursor position requests, say).
//
//   test::TDeafHostPeer host("1b5b366e");   // ESC [ 6 n, over and over
//   ASSERT_TRUE(host.Ok()) << host.Problem();
//   host.Port();  host.WaitForClient(5000);
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "temp_dir.h"

namespace warden::test {

class TDeafHostPeer {
 public:
  explicit TDeafHostPeer(const std::string& floodHex = "") {
    const std::string program = ToolProgram("deaf_host/deaf_host", Why);
    if (program.empty()) return;
    if (!Dir.Ok()) {
      Why = "no private directory for the host's output";
      return;
    }
    LogFile = Dir / "log";
    std::vector<std::string> argv = {program};
    if (!floodHex.empty()) argv.insert(argv.end(), {"--flood", floodHex});
    Pid = fork();
    if (Pid == 0) {
      const int out = open(LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    (void)WaitOnPeer(
        [&] {
          const std::string log = Log();
          if (log.rfind("port ", 0) == 0 && log.find('\n') != std::string::npos)
            PortNumber = std::atoi(log.c_str() + 5);
          return PortNumber > 0;
        },
        10000);
    if (PortNumber <= 0) Why = "deaf_host did not start: " + Log();
  }
  ~TDeafHostPeer() { EndChild(Pid); }
  TDeafHostPeer(const TDeafHostPeer&) = delete;
  TDeafHostPeer& operator=(const TDeafHostPeer&) = delete;

  bool Ok() const { return PortNumber > 0; }
  const std::string& Problem() const { return Why; }
  int Port() const { return PortNumber; }
  std::string Log() const { return ReadWholeFile(LogFile); }
  bool WaitForClient(int ms) const {
    return WaitOnPeer([&] { return Log().find("\naccepted\n") != std::string::npos; }, ms);
  }

 private:
  TTempDir Dir;
  std::string LogFile;
  std::string Why;
  pid_t Pid = -1;
  int PortNumber = 0;
};

}  // namespace warden::test
