#pragma once
// The BBS's telnet door: a listener on a loopback port where callers dial in and get the
// screens a node shows (TCallerSession) over the telnet protocol (TTelnetHost). Several
// callers at once, each on a node number after the BBS's own nodes, all in one poll loop
// that sleeps until a caller types, a socket has room, a planned screen is due or a
// termination signal comes. The file area's downloads and uploads run lrzsz's sz and rz
// as child processes, relayed through the call's telnet (255 doubled, text mode's NUL
// after CR), the way a BBS runs an external protocol.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/unique_fd.h"
#include "tarpon_sim/caller_session.h"
#include "tarpon_sim/protocol_driver.h"
#include "tarpon_sim/sim_log.h"
#include "tarpon_sim/stop_signals.h"
#include "tarpon_sim/telnet_host.h"

namespace warden {

struct ServeOptions {
  std::string Directory;
  int Port = 0;  // 0: a free port, reported in the "listening" line
  int MaxCallers = 8;
};

class TTelnetServer {
 public:
  // Output a caller does not read is kept up to this much; beyond it the call is dropped.
  static constexpr std::size_t MaxPending = 1024 * 1024;
  static constexpr std::size_t ReceiveBlock = 4096;
  // With nothing planned the loop still wakes this often, though it has nothing to do.
  static constexpr int IdlePollMs = 60000;
  // A protocol's output is read only while less than this waits for the caller.
  static constexpr std::size_t RelayLimit = 256 * 1024;

  explicit TTelnetServer(ServeOptions options) : Options(std::move(options)) {}

  // Reads the BBS's tarpon.dat, listens and takes over the termination signals; false
  // with Error set.
  [[nodiscard]] bool Open();
  // Serves callers until SIGTERM, SIGINT or SIGHUP; returns the exit code.
  int Run();
  int Port() const { return BoundPort; }

  std::string Error;

 private:
  struct Call {
    TUniqueFd Fd;
    TTelnetHost Telnet;
    std::unique_ptr<TCallerSession> Session;
    std::string Pending;
    bool TerminalLogged = false;
    bool Closing = false;
    // The download or upload running, if any; an upload is received into Staging first.
    std::unique_ptr<TProtocolDriver> Transfer;
    bool Uploading = false;
    std::string Staging;
    std::size_t BatchSize = 0;
  };

  void Accept(int64_t nowMs);
  void Receive(Call& call, int64_t nowMs);
  void Collect(Call& call);
  void Send(Call& call);
  void HangUp(Call& call, const std::string& why);
  void StartTransfer(Call& call, TCallerSession::TransferKind kind, int64_t nowMs);
  void RelayTransfer(Call& call, short linkEvents, short exitEvents, int64_t nowMs);
  void EndTransfer(Call& call, int exitCode, int64_t nowMs);
  int FreeNode() const;
  int PollTimeout(int64_t nowMs) const;
  std::vector<WhoEntry> WhoIsOnline() const;
  void GoingDown();

  ServeOptions Options;
  TSimLog Log;
  std::string DataPath;
  std::string SystemPath;
  int NodeCount = 0;
  int BoundPort = 0;
  TUniqueFd Listener;
  TStopSignals Signals;
  std::vector<std::unique_ptr<Call>> Calls;
};

}  // namespace warden
