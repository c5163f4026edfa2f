#pragma once
// Running a helper program to its end from a test (cmake, the simulator, useradd, tmux).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "exec_argv.h"

namespace warden::test {

// The exit code of a child once it has ended, or -1 when it did not exit by itself.
inline int WaitExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs argv to its end; its exit code, or -1.
inline int RunQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) ExecArgv(argv);
  return WaitExitCode(pid);
}

// Runs argv as RunQuietly does, with its standard output (and standard error when
// `withErrors`) collected into `out` and nothing on its standard input. With a
// `timeoutMs`, a command that has not finished by then is killed (and gives -1).
inline int RunCaptured(const std::vector<std::string>& argv, std::string& out,
                       bool withErrors = false, int timeoutMs = -1) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    if (withErrors) dup2(fds[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // A test run from inside tmux must not have its helpers talk to that tmux.
    unsetenv("TMUX");
    unsetenv("TMUX_PANE");
    ExecArgv(argv);
  }
  close(fds[1]);
  out.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char block[4096];
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count());
      if (wait <= 0) {
        kill(pid, SIGKILL);
        break;
      }
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if ((ready < 0 && errno == EINTR) || ready == 0) continue;
    const ssize_t n = read(fds[0], block, sizeof block);
    if (n > 0) {
      out.append(block, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  return WaitExitCode(pid);
}

}  // namespace warden::test
