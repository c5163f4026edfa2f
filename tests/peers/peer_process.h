#pragma once
// What the peers that run one of the project's own tools share: finding the program in the
// build, reading the files it writes, and ending it.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "exec_argv.h"
#include "file_text.h"

namespace warden::test {

// The path of a program under the build's tools folder (WARDEN_TOOLS, which ctest sets),
// e.g. "tarpon_sim/tarpon_sim"; "" with `why` saying what is missing.
inline std::string ToolProgram(const std::string& relative, std::string& why) {
  const char* tools = std::getenv("WARDEN_TOOLS");
  if (tools == nullptr || *tools == '\0') {
    why = "WARDEN_TOOLS is not set, so " + relative.substr(relative.rfind('/') + 1) +
          " cannot be found";
    return "";
  }
  return std::string(tools) + "/" + relative;
}

// Ends a child the peer started (SIGTERM) and waits for it, so no process outlives the test.
inline void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Waits, bounded, until `done` holds, looking every 20 ms at what the peer wrote; true when it
// did.
template <typename Check>
bool WaitOnPeer(Check done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts `argv` (argv[0] a path) with standard output and error into the file `output` and
// standard input from /dev/null; the child's pid, or -1.
inline pid_t SpawnWithLog(std::vector<std::string> argv, const std::string& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    ExecArgv(argv);
  }
  return pid;
}

}  // namespace warden::test
