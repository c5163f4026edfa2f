#pragma once
// Runs the nodes of a BBS directory in one poll loop: it wakes for the control channel,
// for changes in the nodes' directories (inotify), for room in a snoop FIFO, for the next
// planned step and for termination signals, and otherwise sleeps.
//
// Scripted mode: nothing happens unless the control channel says so; every command line
// is answered with "ok" or "error <reason>" after the lines it caused, and the end of the
// channel ends the run. Lively mode: callers come and go by themselves (TLivelyDriver);
// the control channel is optional.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/unique_fd.h"
#include "tarpon_sim/control_channel.h"
#include "tarpon_sim/lively_driver.h"
#include "tarpon_sim/sim_log.h"
#include "tarpon_sim/sim_node.h"
#include "tarpon_sim/stop_signals.h"

namespace warden {

struct RunOptions {
  std::string Directory;
  bool Lively = false;
  std::string Control;     // "" or "-": standard input
  std::string PipePrefix;  // "" for the BBS's own FIFO names
  uint64_t Seed = 1;
};

class TNodeSimulator {
 public:
  // Without change notification the loop looks at the files this often.
  static constexpr int FallbackPollMs = 100;
  static constexpr int IdlePollMs = 1000;

  explicit TNodeSimulator(RunOptions options) : Options(std::move(options)) {}
  ~TNodeSimulator();
  TNodeSimulator(const TNodeSimulator&) = delete;
  TNodeSimulator& operator=(const TNodeSimulator&) = delete;

  // Reads tarpon.dat, sets up the nodes, the control channel, the watches and the
  // signal descriptor; false with Error set.
  [[nodiscard]] bool Open();
  // Runs until "quit", the end of a scripted control channel, or SIGTERM/SIGINT/SIGHUP;
  // returns the exit code.
  int Run();

  // Carries out one command; returns "ok" or "error <reason>".
  std::string Execute(const std::vector<std::string>& words);

  std::string Error;

 private:
  bool ReadConfig();
  void WatchDirectories();
  int PollTimeout(int64_t nowMs) const;
  void HandleControl();
  TSimNode* NodeArgument(const std::vector<std::string>& words, std::size_t at, std::string& error);
  void ShutdownNodes();

  RunOptions Options;
  TSimLog Log;
  std::string SystemPath, DataPath;
  int NodeCount = 0;
  std::vector<std::unique_ptr<TSimNode>> Nodes;
  std::unique_ptr<THistoryLog> History;
  std::unique_ptr<TLivelyDriver> Driver;
  TControlChannel Control;
  TUniqueFd Watch;
  TStopSignals Signals;
  bool Quit = false;
  bool ShutDown = false;
};

}  // namespace warden
