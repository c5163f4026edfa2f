#pragma once
// Runs "tarpon_sim serve" for a test: the node simulator's telnet door for the BBS in a
// given directory, on 127.0.0.1 at a port it picked, with its report lines in a private
// file. Also writes a phone book with an entry for it, as the demo does. Use:
//
//   test::TBbsTelnetPeer bbs(bbsDir);
//   ASSERT_TRUE(bbs.Ok()) << bbs.Problem();
//   ASSERT_TRUE(bbs.WriteBook(bookFile, "Demo Caller", "pw"));
//   EXPECT_TRUE(bbs.WaitForLog("logon 3 \"Demo Caller\"", 5000));
//
// The program is found through WARDEN_TOOLS (the build's tools folder, set by ctest).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "file_text.h"
#include "peers/peer_process.h"
#include "temp_dir.h"

namespace warden::test {

class TBbsTelnetPeer {
 public:
  explicit TBbsTelnetPeer(const std::string& bbsDir) {
    Program = ToolProgram("tarpon_sim/tarpon_sim", Why);
    if (Program.empty()) return;
    if (!Dir.Ok()) {
      Why = "no private directory for the simulator's log";
      return;
    }
    LogFile = Dir / "log";
    Pid = SpawnWithLog({Program, "serve", bbsDir, "--port", "0"}, LogFile);
    // The first report line names the port.
    (void)WaitOnPeer(
        [&] {
          const std::string log = Log();
          if (log.rfind("listening ", 0) == 0 && log.find('\n') != std::string::npos)
            PortNumber = std::atoi(log.c_str() + 10);
          return PortNumber > 0;
        },
        10000);
    if (PortNumber <= 0) Why = "tarpon_sim serve did not start: " + Log();
  }
  ~TBbsTelnetPeer() { EndChild(Pid); }
  TBbsTelnetPeer(const TBbsTelnetPeer&) = delete;
  TBbsTelnetPeer& operator=(const TBbsTelnetPeer&) = delete;

  bool Ok() const { return PortNumber > 0; }
  const std::string& Problem() const { return Why; }
  int Port() const { return PortNumber; }
  std::string Log() const { return test::FileText(LogFile); }
  // True once a report line equal to `line` has been written; waits up to ms.
  bool WaitForLog(const std::string& line, int ms) const {
    return WaitOnPeer([&] { return ("\n" + Log()).find("\n" + line + "\n") != std::string::npos; },
                      ms);
  }
  // Writes the demo's phone book to `file`: the local logins, then this BBS at entry 4.
  bool WriteBook(const std::string& file, const std::string& user,
                 const std::string& password) const {
    const pid_t pid =
        SpawnWithLog({Program, "phonebook", file, "--port", std::to_string(PortNumber), "--user",
                      user, "--password", password},
                     Dir / "phonebook.err");
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

 private:
  TTempDir Dir;
  std::string Program;
  std::string LogFile;
  std::string Why;
  pid_t Pid = -1;
  int PortNumber = 0;
};

}  // namespace warden::test
