#pragma once
// The fixture of the SSH end-to-end tests: the terminal client's fixture beside a private
// OpenSSH server on loopback, an entry that calls it and the SSH library where Warden
// finds it. A test that needs the server starts it in its own body, where a skip ends the
// test (in a helper it would only end the helper):
//
//   if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sshd_fixture.h"
#include "terminal_e2e.h"

namespace warden::test {

class SshTerminalE2E : public TerminalE2E {
 protected:
  // Phone book entry 1 is the SSH entry for the loopback server.
  void WriteSshEntry(const std::string& user, const std::string& password) {
    WriteBook("[1]\n\tname=Loopback SSH\n\taddress=127.0.0.1\n\tport=" +
              std::to_string(Sshd.Port()) + "\n\tproto=3\n\tiptype=0\n\tuser=" + user +
              "\n\tpass=" + password + "\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");
  }

  // The library where Warden looks first: libs/libcl.so in its directory, a copy of `name`
  // from the build's stand-in libraries.
  void InstallLibrary(const std::string& name = "libcl.so") {
    namespace fs = std::filesystem;
    fs::create_directories(Dir / "libs");
    fs::copy_file(BuildToolsDir() + "/libcl/" + name, Dir / "libs/libcl.so",
                  fs::copy_options::overwrite_existing);
  }

  TSshdServer Sshd;
};

}  // namespace warden::test
