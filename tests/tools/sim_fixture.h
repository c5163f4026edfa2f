#pragma once
// Runs the node simulator as a child process for the tool tests: a scratch BBS directory,
// the child's standard input as its control channel, and its standard output read line
// by line with a bounded wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/records.h"
#include "exec_argv.h"
#include "file_text.h"

namespace warden::simtest {

inline std::string SimPath() {
  if (const char* tools = std::getenv("WARDEN_TOOLS"); tools != nullptr && *tools != '\0')
    return std::string(tools) + "/tarpon_sim/tarpon_sim";
  // Run by hand from the build tree: tests/tools/tools_tests -> tools/tarpon_sim/tarpon_sim.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "tools/tarpon_sim/tarpon_sim").string();
}

inline void AppendFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::app);
  out << bytes;
}

// In a child: becomes the simulator with the given arguments (exit code 127 when it cannot).
[[noreturn]] inline void ExecSim(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SimPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ExecArgv(argv);
}

// Runs the tool to its end with the given arguments; returns its exit code (-1 if it could
// not be run).
inline int RunSim(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ExecSim(args);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A running "tarpon_sim run" with pipes on its standard input and output.
class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    Pid = ::fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (const std::string& setting : Environment) {
        const std::size_t eq = setting.find('=');
        ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
      }
      ExecSim(args);
    }
    ::close(in[0]);
    ::close(out[1]);
    ToChild = in[1];
    FromChild = out[0];
    return true;
  }

  // NAME=VALUE settings for the simulator's environment, given before Start.
  std::vector<std::string> Environment;

  bool SendRaw(const std::string& bytes) {
    return ::write(ToChild, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Sends one control line and waits for its acknowledgement; returns it ("ok" or the
  // error line), or "" when none came in time.
  std::string Command(const std::string& line) {
    std::string text = line + "\n";
    if (::write(ToChild, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string reply;
    while (NextLine(reply, 5000)) {
      if (reply == "ok" || reply.rfind("error", 0) == 0) return reply;
    }
    return "";
  }

  // Waits for an output line equal to `line`; lines before it are kept in Seen.
  bool WaitFor(const std::string& line, int timeoutMs = 5000) {
    return WaitForLine([&line](const std::string& got) { return got == line; }, timeoutMs);
  }
  bool WaitForPrefix(const std::string& prefix, int timeoutMs = 5000) {
    return WaitForLine([&prefix](const std::string& got) { return got.rfind(prefix, 0) == 0; },
                       timeoutMs);
  }

  template <typename Match>
  bool WaitForLine(Match match, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::string got;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 || !NextLine(got, left)) return false;
      if (match(got)) return true;
    }
  }

  // Sends a signal and waits for the exit; returns the exit code, or -1.
  int Signal(int sig) {
    if (Pid <= 0) return -1;
    ::kill(Pid, sig);
    return Reap();
  }

  // Closes the control channel and waits for the exit code.
  int CloseInput() {
    if (ToChild >= 0) ::close(ToChild);
    ToChild = -1;
    return Reap();
  }

  void Stop() {
    if (ToChild >= 0) ::close(ToChild);
    ToChild = -1;
    if (Pid > 0) {
      // SIGTERM lets the simulator remove the snoop pipes it made, which are shared by
      // the whole machine; only one that does not end in time is killed.
      ::kill(Pid, SIGTERM);
      int status = 0;
      bool ended = false;
      for (int waited = 0; !ended && waited < 3000; waited += 20) {
        ended = ::waitpid(Pid, &status, WNOHANG) == Pid;
        if (!ended) ::poll(nullptr, 0, 20);
      }
      if (!ended) {
        ::kill(Pid, SIGKILL);
        Reap();
      }
      Pid = -1;
    }
    if (FromChild >= 0) ::close(FromChild);
    FromChild = -1;
  }

  // CPU time the process has used so far, in clock ticks (user and system); -1 if unknown.
  long CpuTicks() const {
    std::string stat = test::FileText("/proc/" + std::to_string(Pid) + "/stat");
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::size_t close = stat.rfind(')');
    if (Pid <= 0 || close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stol(field);
      if (i == 15) system = std::stol(field);
    }
    return user + system;
  }

  std::vector<std::string> Seen;

 private:
  int Reap() {
    int status = 0;
    pid_t done = ::waitpid(Pid, &status, 0);
    Pid = -1;
    if (done <= 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  bool NextLine(std::string& line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (std::size_t eol = Pending.find('\n'); eol != std::string::npos) {
        line = Pending.substr(0, eol);
        Pending.erase(0, eol + 1);
        Seen.push_back(line);
        return true;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      pollfd p{FromChild, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) return false;
      std::array<char, 4096> chunk{};
      ssize_t n = ::read(FromChild, chunk.data(), chunk.size());
      if (n <= 0) return false;
      Pending.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

  pid_t Pid = -1;
  int ToChild = -1;
  int FromChild = -1;
  std::string Pending;
};

}  // namespace warden::simtest
