#pragma once
// Runs tools/hostile_host for a test: one scenario of a telnet host that floods, stalls or
// lies, on 127.0.0.1 at a port it picked, its report lines in a private file. Use:
//
//   test::THostileHostPeer host("flood");
//   ASSERT_TRUE(host.Ok()) << host.Problem();
//   ... call 127.0.0.1 at host.Port() ...
//   EXPECT_TRUE(host.WaitForLog("done", 5000));
#include <cstdlib>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "temp_dir.h"

namespace warden::test {

class THostileHostPeer {
 public:
  explicit THostileHostPeer(const std::string& scenario, std::vector<std::string> extra = {}) {
    const std::string program = ToolProgram("hostile_host/hostile_host", Why);
    if (program.empty()) return;
    if (!Dir.Ok()) {
      Why = "no private directory for the host's log";
      return;
    }
    LogFile = Dir / "log";
    std::vector<std::string> argv = {program, scenario};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Pid = SpawnWithLog(argv, LogFile);
    (void)WaitOnPeer(
        [&] {
          const std::string log = Log();
          if (log.rfind("port ", 0) == 0 && log.find('\n') != std::string::npos)
            PortNumber = std::atoi(log.c_str() + 5);
          return PortNumber > 0;
        },
        10000);
    if (PortNumber <= 0) Why = "hostile_host did not start: " + Log();
  }
  ~THostileHostPeer() { EndChild(Pid); }
  THostileHostPeer(const THostileHostPeer&) = delete;
  THostileHostPeer& operator=(const THostileHostPeer&) = delete;

  bool Ok() const { return PortNumber > 0; }
  const std::string& Problem() const { return Why; }
  int Port() const { return PortNumber; }
  std::string Log() const { return ReadWholeFile(LogFile); }
  // The first report line starting with `head`, waiting up to ms; "" when none came.
  std::string LineStarting(const std::string& head, int ms) const {
    std::string found;
    (void)WaitOnPeer(
        [&] {
          const std::string log = "\n" + Log();
          const std::size_t at = log.find("\n" + head);
          if (at == std::string::npos) return false;
          const std::size_t end = log.find('\n', at + 1);
          if (end == std::string::npos) return false;
          found = log.substr(at + 1, end - at - 1);
          return true;
        },
        ms);
    return found;
  }

 private:
  TTempDir Dir;
  std::string LogFile;
  std::string Why;
  pid_t Pid = -1;
  int PortNumber = 0;
};

}  // namespace warden::test
