#pragma once
// Runs one of the tools' servers for a test: a program under the build's tools folder that
// listens on 127.0.0.1 at a port it picked and says so first ("port N"), its output in a
// private file, ended by its pid when the object goes.
#include <cstdlib>
#include <string>
#include <vector>

#include "file_text.h"
#include "peers/peer_process.h"
#include "temp_dir.h"

namespace warden::test {

class TPortToolPeer {
 public:
  // `relative` as ToolProgram takes it ("hostile_host/hostile_host"), then its arguments.
  TPortToolPeer(const std::string& relative, const std::vector<std::string>& args) {
    const std::string program = ToolProgram(relative, Why);
    if (program.empty()) return;
    if (!Dir.Ok()) {
      Why = "no private directory for the tool's output";
      return;
    }
    LogFile = Dir / "log";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Pid = SpawnWithLog(argv, LogFile);
    (void)WaitOnPeer(
        [&] {
          const std::string log = Log();
          if (log.rfind("port ", 0) == 0 && log.find('\n') != std::string::npos)
            PortNumber = std::atoi(log.c_str() + 5);
          return PortNumber > 0;
        },
        10000);
    if (PortNumber <= 0) Why = program + " did not start: " + Log();
  }
  ~TPortToolPeer() { EndChild(Pid); }
  TPortToolPeer(const TPortToolPeer&) = delete;
  TPortToolPeer& operator=(const TPortToolPeer&) = delete;

  bool Ok() const { return PortNumber > 0; }
  const std::string& Problem() const { return Why; }
  int Port() const { return PortNumber; }
  std::string Log() const { return test::FileText(LogFile); }
  // The first output line starting with `head`, waiting up to ms; "" when none came.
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
