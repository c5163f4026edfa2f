#pragma once
// The stand-in SSH library, loaded once for the test process the way Warden loads it:
// from libs/libcl.so under the working directory (the build directory keeps a copy
// there, so the load runs from there and the working directory is put back).
#include <unistd.h>

#include <string>

#include "net/cryptlib.h"
#include "sshd_fixture.h"

namespace warden::test {

inline bool LoadStandIn() {
  static const bool loaded = [] {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return false;
    const std::string build = BuildToolsDir() + "/..";
    if (chdir(build.c_str()) != 0) return false;
    const bool ok = LoadCryptlib();
    if (chdir(here) != 0) return false;
    return ok;
  }();
  return loaded;
}

}  // namespace warden::test
