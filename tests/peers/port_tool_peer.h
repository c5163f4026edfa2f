#pragma once
// Runs one of the tools' servers for a test: a program under the build's tools folder that
// listens on 127.0.0.1 at a port it picked and says so first ("port N", or another word
// before the number), its output in a private file, ended by its pid when the object goes.
#include <cstdlib>
#include <string>
#include <vector>

#include "file_text.h"
#include "peers/peer_process.h"
#include "temp_dir.h"

namespace warden::test {

class TPortToolPeer {
 public:
  // `relative` as ToolProgram takes it ("hostile_host/hostile_host"), then its arguments and
  // what its first line says before the port.
  TPortToolPeer(const std::string& relative, const std::vector<std::string>& args,
                const std::string& portWord = "port ") {
    Program = ToolProgram(relative, Why);
    if (Program.empty()) return;
    if (!Dir.Ok()) {
      Why = "no private directory for the tool's output";
      return;
    }
    LogFile = Dir / "log";
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), args.begin(), args.end());
    Pid = SpawnWithLog(argv, LogFile);
    (void)WaitOnPeer(
        [&] {
          const std::string log = Log();
          if (log.rfind(portWord, 0) == 0 && log.find('\n') != std::string::npos)
            PortNumber = std::atoi(log.c_str() + portWord.size());
          return PortNumber > 0;
        },
        10000);
    if (PortNumber <= 0) Why = Program + " did not start: " + Log();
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

 protected:
  // The program's path, and the private directory its output goes to.
  std::string Program;
  TTempDir Dir;

 private:
  std::string LogFile;
  std::string Why;
  pid_t Pid = -1;
  int PortNumber = 0;
};

}  // namespace warden::test
