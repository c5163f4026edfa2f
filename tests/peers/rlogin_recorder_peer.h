#pragma once
// Runs tools/rlogin_recorder for a test: an RLOGIN server (or, with "--raw", a plain one)
// on 127.0.0.1 at a port it picked, recording every byte the client sends. Use:
//
//   test::TRloginRecorderPeer recorder;           // or recorder({"--raw", "--send", "fffd18"})
//   ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
//   ... connect to 127.0.0.1 at recorder.Port() ...
//   EXPECT_TRUE(recorder.WaitForRecorded(expected, 5000));  // exact bytes from the start
//   recorder.Recorded();                                     // all bytes so far
//
// The program is found through WARDEN_TOOLS (the build's tools folder, set by ctest).
// The session's commands (typed, ended with CR): "lines N", "hex XX..", "bye".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec_argv.h"
#include "file_text.h"
#include "peers/peer_process.h"
#include "temp_dir.h"

namespace warden::test {

class TRloginRecorderPeer {
 public:
  explicit TRloginRecorderPeer(std::vector<std::string> args = {}) {
    const std::string program = ToolProgram("rlogin_recorder/rlogin_recorder", Why);
    if (program.empty()) return;
    if (!Dir.Ok()) {
      Why = "no private directory for the recorder";
      return;
    }
    RecordFile = Dir / "recorded";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {program, "--record", RecordFile};
    argv.insert(argv.end(), args.begin(), args.end());
    Pid = fork();
    if (Pid == 0) {
      dup2(out[1], 1);
      const int err = open((Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      ExecArgv(argv);
    }
    close(out[1]);
    // The first line of its output is the port.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 &&
           read(out[0], &c, 1) == 1) {
      line.push_back(c);
    }
    close(out[0]);
    PortNumber = std::atoi(line.c_str());
    if (PortNumber <= 0) Why = "rlogin_recorder did not start: " + test::FileText(Dir / "stderr");
  }
  ~TRloginRecorderPeer() { EndChild(Pid); }
  TRloginRecorderPeer(const TRloginRecorderPeer&) = delete;
  TRloginRecorderPeer& operator=(const TRloginRecorderPeer&) = delete;

  bool Ok() const { return PortNumber > 0; }
  const std::string& Problem() const { return Why; }
  int Port() const { return PortNumber; }
  // Every byte the clients sent so far.
  std::string Recorded() const { return test::FileText(RecordFile); }
  // What the recorder said about its sessions (user, terminal, a bad handshake).
  std::string Log() const { return test::FileText(Dir / "stderr"); }
  // True once the recorded bytes are at least as long as want and start with it; waits up
  // to ms.
  bool WaitForRecorded(const std::string& want, int ms) const {
    std::string got;
    return WaitOnPeer(
               [&] {
                 got = Recorded();
                 return got.size() >= want.size();
               },
               ms) &&
           got.compare(0, want.size(), want) == 0;
  }

 private:
  TTempDir Dir;
  std::string RecordFile;
  std::string Why;
  pid_t Pid = -1;
  int PortNumber = 0;
};

}  // namespace warden::test
