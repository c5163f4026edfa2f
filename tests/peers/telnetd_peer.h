#pragma once
// A real telnet server on loopback for tests: Debian's telnetd under openbsd-inetd,
// started by tools/peers/telnetd.sh in a private directory and stopped when the object
// goes. Use:
//
//   test::TTelnetdPeer telnetd;
//   if (telnetd.Unavailable()) GTEST_SKIP() << telnetd.Problem();
//   ASSERT_TRUE(telnetd.Ok()) << telnetd.Problem();
//   ... connect to 127.0.0.1 at telnetd.Port(), log in as telnetd.User() with
//   telnetd.Password() (prompts "login: " and "Password: ", then a shell whose prompt
//   is "$ ").
//
// Unavailable() means this machine cannot run it (not root, packages missing): skip.
// Any other failure to start is a failure of the test. The script is found through the
// environment variable WARDEN_SOURCE (the source tree), which ctest sets.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "file_text.h"
#include "temp_dir.h"

namespace warden::test {

class TTelnetdPeer {
 public:
  TTelnetdPeer() {
    const char* source = std::getenv("WARDEN_SOURCE");
    if (source == nullptr || *source == '\0') {
      Why = "WARDEN_SOURCE is not set, so tools/peers/telnetd.sh cannot be found";
      return;
    }
    Script = std::string(source) + "/tools/peers/telnetd.sh";
    if (!Dir.Ok()) {
      Why = "no private directory for the telnetd peer";
      return;
    }
    const int status = Run("start", "2>'" + Dir / "start.err" + "' >/dev/null");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
      NotHere = true;
      Why = "telnetd peer cannot run here: " + ReadFile("start.err");
      return;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Why = "telnetd peer did not start: " + ReadFile("start.err") + ReadFile("inetd.log");
      return;
    }
    PortNumber = std::atoi(ReadFile("port").c_str());
    UserName = ReadFile("user");
    Secret = ReadFile("password");
    Running = PortNumber > 0 && !UserName.empty() && !Secret.empty();
    if (!Running) Why = "telnetd peer left no port, user or password";
  }
  ~TTelnetdPeer() {
    if (!Script.empty() && Dir.Ok()) (void)Run("stop", ">/dev/null 2>&1");
  }
  TTelnetdPeer(const TTelnetdPeer&) = delete;
  TTelnetdPeer& operator=(const TTelnetdPeer&) = delete;

  bool Ok() const { return Running; }
  bool Unavailable() const { return NotHere; }
  const std::string& Problem() const { return Why; }
  int Port() const { return PortNumber; }
  const std::string& User() const { return UserName; }
  const std::string& Password() const { return Secret; }
  // inetd's own log: which connections it took and how its telnetd ended.
  std::string Log() const { return ReadFile("inetd.log"); }

 private:
  int Run(const std::string& command, const std::string& redirects) const {
    const std::string line =
        "bash '" + Script + "' " + command + " '" + Dir.Path() + "' " + redirects;
    return std::system(line.c_str());
  }
  // The file's text without its last line end.
  std::string ReadFile(const std::string& name) const {
    std::string s = FileText(Dir / name);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  TTempDir Dir;
  std::string Script;
  std::string Why;
  std::string UserName;
  std::string Secret;
  int PortNumber = 0;
  bool Running = false;
  bool NotHere = false;
};

}  // namespace warden::test
