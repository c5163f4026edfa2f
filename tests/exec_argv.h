#pragma once
// In a child a test has forked: becoming the program it is to run.
#include <unistd.h>

#include <string>
#include <vector>

namespace warden::test {

// Becomes argv (argv[0] a path, or a name looked up in PATH; no shell), or ends the child
// with 127 when it cannot.
[[noreturn]] inline void ExecArgv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace warden::test
