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
#include <sys/wait.h>

#include <string>

#include "peers/port_tool_peer.h"

namespace warden::test {

class TBbsTelnetPeer : public TPortToolPeer {
 public:
  // The first report line names the port.
  explicit TBbsTelnetPeer(const std::string& bbsDir)
      : TPortToolPeer("tarpon_sim/tarpon_sim", {"serve", bbsDir, "--port", "0"}, "listening ") {}

  // True once a report line equal to `line` has been written; waits up to ms.
  bool WaitForLog(const std::string& line, int ms) const {
    return WaitOnPeer([&] { return ("\n" + Log()).find("\n" + line + "\n") != std::string::npos; },
                      ms);
  }
  // Writes the demo's phone book to `file`: the local logins, then this BBS at entry 4.
  bool WriteBook(const std::string& file, const std::string& user,
                 const std::string& password) const {
    const pid_t pid = SpawnWithLog({Program, "phonebook", file, "--port", std::to_string(Port()),
                                    "--user", user, "--password", password},
                                   Dir / "phonebook.err");
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
};

}  // namespace warden::test
