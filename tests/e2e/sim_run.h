#pragma once
// A BBS made by the node simulator in a test's directory, its nodes run scripted, for the
// end-to-end tests that drive warden against it.
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tools/sim_fixture.h"

namespace warden::test {

struct TSimRun {
  TSimRun() = default;
  // Ended as a BBS goes down, so the simulator takes away the FIFOs it made.
  ~TSimRun() { Sim.Signal(SIGTERM); }
  TSimRun(const TSimRun&) = delete;
  TSimRun& operator=(const TSimRun&) = delete;

  // `utf8`: the BBS's flag for a terminal that takes UTF-8, as tmux's does.
  bool Start(const TTempDir& dir, int nodes, int historyDays = 30, const std::string& ini = "",
             bool utf8 = false) {
    Root = dir / "bbs/";
    std::vector<std::string> create = {"create",         Root,
                                       "--nodes",        std::to_string(nodes),
                                       "--history-days", std::to_string(historyDays)};
    if (utf8) create.push_back("--utf8");
    if (simtest::RunSim(create) != 0) return false;
    if (!ini.empty()) std::ofstream(Root + "warden.ini") << ini;
    return Sim.Start({"run", Root}) && Sim.WaitFor("ready " + std::to_string(nodes) + " nodes");
  }
  bool Do(const std::string& command) { return Sim.Command(command) == "ok"; }
  // The report line, among those not looked at yet or still to come.
  bool Saw(const std::string& line, int timeoutMs = 8000) {
    for (; Checked < Sim.Seen.size(); ++Checked)
      if (Sim.Seen[Checked] == line) {
        ++Checked;
        return true;
      }
    const bool seen = Sim.WaitFor(line, timeoutMs);
    Checked = Sim.Seen.size();
    return seen;
  }
  // Takes in the report lines that come within `ms`.
  void Listen(int ms) {
    (void)Sim.WaitForLine([](const std::string&) { return false; }, ms);
  }
  // How often a report line came so far.
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& seen : Sim.Seen) n += seen == line;
    return n;
  }
  std::string Log() const {
    std::string text;
    for (const std::string& line : Sim.Seen) text += line + "\n";
    return text;
  }
  std::string Data() const { return Root + "data/"; }

  std::string Root;
  simtest::SimProcess Sim;
  std::size_t Checked = 0;
};

}  // namespace warden::test
