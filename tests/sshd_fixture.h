#pragma once
// A private OpenSSH server on a free loopback port, for the SSH tests: its own
// configuration and host key in a temporary directory, password login for one test
// account, run in the foreground (sshd -D -e) with its log in a file, stopped when the
// object goes.
//
//   warden::test::TSshdServer sshd;
//   if (!sshd.Start()) GTEST_SKIP() << sshd.Error();
//   ... connect to 127.0.0.1 sshd.Port() as TSshdServer::User with sshd.Password() ...
//   sshd.Log()                 // what sshd logged (LogLevel DEBUG1)
//   sshd.ReplaceHostKey()      // a new host key, same port: the server "changed"
//
// Before Start, HostKeyType and ExtraConfig make another server, e.g. one that offers
// only the older algorithms (an RSA key, "HostKeyAlgorithms ssh-rsa", ...).
//
// The account (TSshdServer::User) is created once per machine, under the shared accounts
// lock; its password is random, made when the account is, and kept in a root-only file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_text.h"
#include "loopback_port.h"
#include "temp_dir.h"

namespace warden::test {

// The build's tools directory: $WARDEN_TOOLS, else found from the test executable
// (build/tests/<folder>/<name> -> build/tools).
inline std::string BuildToolsDir() {
  if (const char* tools = std::getenv("WARDEN_TOOLS"); tools != nullptr && *tools != '\0')
    return tools;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "tools").string();
}

// Runs a shell command; its standard output in `out` when given. True on exit status 0.
inline bool RunShell(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  std::string text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, p)) > 0) text.append(block, n);
  int status = pclose(p);
  if (out != nullptr) *out = text;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TSshdServer {
 public:
  static constexpr const char* User = "wardenssh";
  static constexpr const char* PasswordFile = "/var/lib/warden-tests/wardenssh.password";

  TSshdServer() = default;
  ~TSshdServer() { Stop(); }
  TSshdServer(const TSshdServer&) = delete;
  TSshdServer& operator=(const TSshdServer&) = delete;

  // Makes the account, the configuration and the host key and starts sshd; false (see
  // Error()) when that cannot be done here, e.g. not as root.
  bool Start() {
    if (geteuid() != 0) return Fail("the sshd tests need root (sshd runs the test account)");
    if (access(Sshd, X_OK) != 0) return Fail(std::string(Sshd) + " is not installed");
    if (!Dir.Ok()) return Fail("no temporary directory");
    if (!MakeAccount()) return Fail("could not create the test account " + std::string(User));
    if (!MakeHostKey()) return Fail("ssh-keygen failed");
    // The port is picked free and may be taken by someone else before sshd binds it:
    // then another one is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      ServerPort = UnusedLoopbackPort();
      if (ServerPort > 0 && Launch()) return true;
    }
    return Fail("sshd did not start: " + Log());
  }

  void Stop() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(Pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(Pid, &status, WNOHANG) == 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &status, 0);
      }
      Pid = -1;
    }
  }

  // A new host key; sshd is started again on the same port with it.
  bool ReplaceHostKey() {
    Stop();
    unlink(HostKey().c_str());
    unlink((HostKey() + ".pub").c_str());
    if (!MakeHostKey()) return Fail("ssh-keygen failed");
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (Launch()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Fail("sshd did not start again: " + Log());
  }

  // The host key's fingerprint as ssh-keygen prints it ("SHA256:...").
  std::string Fingerprint() const {
    std::string out;
    if (!RunShell("ssh-keygen -l -E sha256 -f '" + HostKey() + ".pub'", &out)) return "";
    std::istringstream words(out);
    std::string bits, print;
    words >> bits >> print;
    return print;
  }

  // The kind of host key made (ssh-keygen -t) and lines added to sshd_config.
  std::string HostKeyType = "ed25519";
  std::vector<std::string> ExtraConfig;

  // A server of many years ago: an RSA host key signed with SHA-1, SHA-1 key exchange,
  // CBC ciphers and HMAC-SHA1, nothing newer.
  void OfferOnlyOlderAlgorithms() {
    HostKeyType = "rsa";
    ExtraConfig = {"HostKeyAlgorithms ssh-rsa", "PubkeyAcceptedAlgorithms +ssh-rsa",
                   "KexAlgorithms diffie-hellman-group14-sha1,diffie-hellman-group1-sha1",
                   "Ciphers aes128-cbc,aes256-cbc,3des-cbc", "MACs hmac-sha1"};
  }

  int Port() const { return ServerPort; }
  // The listening sshd this object started; -1 when none runs. Each connection is served
  // by processes it forks.
  pid_t ServerPid() const { return Pid; }
  const std::string& Password() const { return AccountPassword; }
  std::string Log() const { return test::FileText(Dir / "sshd.log"); }
  std::string HomeDir() const { return std::string("/home/") + User; }
  const std::string& Error() const { return LastError; }
  const TTempDir& Directory() const { return Dir; }

 private:
  static constexpr const char* Sshd = "/usr/sbin/sshd";

  bool Fail(const std::string& why) {
    LastError = why;
    return false;
  }

  std::string HostKey() const { return Dir / "host_key"; }

  bool MakeAccount() {
    // One account for every test on this machine; made (with a fresh random password)
    // when missing, under the lock all tests that create accounts take.
    const std::string script =
        std::string("set -e; u=") + User + "; f=" + PasswordFile +
        "; made=0; if ! id -u \"$u\" >/dev/null 2>&1; then useradd -m -s /bin/bash \"$u\"; "
        "made=1; fi; if [ $made = 1 ] || [ ! -s \"$f\" ]; then mkdir -p -m 700 \"$(dirname "
        "\"$f\")\"; p=$(tr -dc A-Za-z0-9 </dev/urandom | head -c 16); "
        "echo \"$u:$p\" | chpasswd; (umask 077; echo \"$p\" >\"$f.tmp\"); mv \"$f.tmp\" \"$f\"; "
        "fi; usermod -U \"$u\" 2>/dev/null || true";
    if (!RunShell("flock /tmp/warden-accounts.lock sh -c '" + script + "' >/dev/null 2>&1"))
      return false;
    AccountPassword = test::FileText(PasswordFile);
    while (!AccountPassword.empty() &&
           (AccountPassword.back() == '\n' || AccountPassword.back() == '\r'))
      AccountPassword.pop_back();
    return !AccountPassword.empty();
  }

  bool MakeHostKey() {
    return RunShell("ssh-keygen -q -t " + HostKeyType + " -N '' -f '" + HostKey() +
                    "' >/dev/null 2>&1");
  }

  bool WriteConfig() {
    std::ofstream c(Dir / "sshd_config");
    c << "Port " << ServerPort << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "HostKey " << HostKey() << "\n"
      << "PidFile none\n"
      << "LogLevel DEBUG1\n"
      << "UsePAM no\n"
      << "PasswordAuthentication yes\n"
      << "KbdInteractiveAuthentication no\n"
      << "PubkeyAuthentication no\n"
      << "AuthorizedKeysFile none\n"
      << "PermitRootLogin no\n"
      << "PermitEmptyPasswords no\n"
      << "AllowUsers " << User << "\n"
      << "StrictModes no\n"
      << "UseDNS no\n"
      << "PrintMotd no\n"
      << "PrintLastLog no\n"
      << "MaxStartups 50\n"
      << "MaxAuthTries 3\n";
    for (const std::string& line : ExtraConfig) c << line << "\n";
    return static_cast<bool>(c);
  }

  // Starts sshd and waits until it listens; false when it ended first.
  bool Launch() {
    if (!WriteConfig()) return false;
    mkdir("/run/sshd", 0755);  // sshd's privilege separation directory
    const std::string log = Dir / "sshd.log";
    const std::string config = Dir / "sshd_config";
    const size_t logStart = Log().size();  // a restart appends to the same log
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execl(Sshd, Sshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    Pid = pid;
    const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(ServerPort);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return false;
      }
      if (Log().find(ready, logStart) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    Stop();
    return false;
  }

  TTempDir Dir;
  int ServerPort = -1;
  pid_t Pid = -1;
  std::string AccountPassword;
  std::string LastError;
};

}  // namespace warden::test
