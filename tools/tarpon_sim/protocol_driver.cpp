/*
 * Runs one child at a time and keeps its pid, the parent's end of a socket pair and a process
 * descriptor together. Start sets up all three or reports failure; Read and Write then move bytes
 * without blocking, driven by a caller that polls both descriptors. Reap yields the exit code, so
 * it has to come before Kill or another Start, which collect the child and discard its status.
 */
#include "tarpon_sim/protocol_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace warden {

bool TProtocolDriver::Start(const std::vector<std::string>& args, const std::string& cwd) {
  Kill();
  int pair[2];
  if (args.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Error = std::string("cannot make the link: ") + std::strerror(errno);
    return false;
  }
  TUniqueFd ours(pair[0]), theirs(pair[1]);
  // exec wants writable char pointers, so argv points into this copy; both are built before the
  // fork, leaving the child nothing to allocate.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    Error = std::string("cannot start ") + args[0] + ": " + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The child: the link as standard input and output, nothing on standard error.
    ::signal(SIGPIPE, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(cwd.c_str()) != 0 || ::dup2(theirs.Get(), 0) < 0 || ::dup2(theirs.Get(), 1) < 0 ||
        (null >= 0 && ::dup2(null, 2) < 0))
      ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Pid = pid;
  // While the parent held this end too, Read would never see the end of the link.
  theirs.Reset();
  (void)::fcntl(ours.Get(), F_SETFL, ::fcntl(ours.Get(), F_GETFL) | O_NONBLOCK);
  Link = std::move(ours);
  Exit.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!Exit.IsOpen()) {
    Error = std::string("cannot watch the child: ") + std::strerror(errno);
    // Without the descriptor the poll loop could not notice the exit, so the child is not left
    // running.
    Kill();
    return false;
  }
  return true;
}

bool TProtocolDriver::Read(std::string& out) {
  std::array<char, 16384> block{};
  for (;;) {
    const ssize_t n = ::recv(Link.Get(), block.data(), block.size(), 0);
    if (n > 0) {
      out.append(block.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // Only the link goes; Pid and Exit stay, so Reap can still fetch the exit code.
    Link.Reset();
    ToChild.clear();
    return false;
  }
}

void TProtocolDriver::Write() {
  while (!ToChild.empty() && Link.IsOpen()) {
    const ssize_t n = ::send(Link.Get(), ToChild.data(), ToChild.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      ToChild.clear();  // the child is gone; its exit says the rest
      return;
    }
    ToChild.erase(0, static_cast<std::size_t>(n));
  }
}

int TProtocolDriver::Reap() {
  if (Pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(Pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  Pid = -1;
  Exit.Reset();
  Link.Reset();
  if (r < 0) return 128;
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void TProtocolDriver::Kill() {
  if (Pid > 0) {
    ::kill(Pid, SIGKILL);
    while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
  }
  Exit.Reset();
  Link.Reset();
}

}  // namespace warden
