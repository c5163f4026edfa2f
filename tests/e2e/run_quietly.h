#pragma once
// Running a helper program to its end from a test (cmake, the simulator, useradd).
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace warden::test {

// Runs argv (looked up in PATH, no shell) to its end; its exit code, or -1.
inline int RunQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace warden::test
