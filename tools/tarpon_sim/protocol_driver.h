#pragma once
// An external transfer protocol run the way a BBS runs one: a child process (lrzsz's sz
// or rz) whose standard input and output are one end of a socket pair, the BBS relaying
// between it and the caller. Its exit is seen through a process descriptor, so the BBS's
// poll loop waits for it like for any other event.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/unique_fd.h"

namespace warden {

class TProtocolDriver {
 public:
  TProtocolDriver() = default;
  ~TProtocolDriver() { Kill(); }
  TProtocolDriver(const TProtocolDriver&) = delete;
  TProtocolDriver& operator=(const TProtocolDriver&) = delete;

  // Starts args[0] (found on PATH) in cwd; false with Error set when it cannot.
  [[nodiscard]] bool Start(const std::vector<std::string>& args, const std::string& cwd);

  // The BBS's end of the link (non-blocking); -1 once the child closed it.
  int LinkFd() const { return Link.Get(); }
  // Readable once the child has ended.
  int ExitFd() const { return Exit.Get(); }
  // Bytes for the child's standard input not written yet.
  std::string ToChild;

  // Reads what the child wrote into out; false once it closed its end (or the link broke).
  bool Read(std::string& out);
  // Writes as much of ToChild as the link takes.
  void Write();
  // Collects the ended child: its exit code (128 + signal when killed); -1 if still running.
  int Reap();
  // Ends a child still running (SIGKILL by its pid) and collects it.
  void Kill();

  bool Running() const { return Pid > 0; }
  std::string Error;

 private:
  pid_t Pid = -1;
  TUniqueFd Link;
  TUniqueFd Exit;
};

}  // namespace warden
