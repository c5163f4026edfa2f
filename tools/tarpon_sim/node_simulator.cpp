/*
 * Runs a set of simulated BBS nodes in a single poll loop and steers them by text commands. Open
 * must succeed before Run: it reads the configuration, creates the nodes, and opens the control
 * channel, the signals and the directory watches, leaving the reason in Error if it fails. Each
 * pass of Run waits for input or the nearest deadline, services every node, lets the optional
 * driver act, then carries out waiting commands. Commands are answered through the log with "ok"
 * or "error" and a reason. Both Run and the destructor shut the nodes down, and a flag makes the
 * second time do nothing.
 */
#include "tarpon_sim/node_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "bbs/records.h"
#include "support/file_access.h"
#include "support/poll_wait.h"
#include "support/text_utils.h"
#include "tarpon_sim/bbs_creator.h"

namespace warden {

namespace {

// Accepts exactly "0" or "1"; for other text it returns false and leaves `on` unchanged.
bool ParseFlag(const std::string& text, bool& on) {
  if (text != "0" && text != "1") return false;
  on = text == "1";
  return true;
}

}  // namespace

// Covers the paths that don't get to the end of Run, such as an Open that failed after some nodes
// were created.
TNodeSimulator::~TNodeSimulator() {
  ShutdownNodes();
}

// Fills SystemPath, DataPath and NodeCount. The size and version are checked before any other
// field is used, since the fields can only be trusted to mean the same in a record of the expected
// version.
bool TNodeSimulator::ReadConfig() {
  std::string name = WithTrailingSlash(Options.Directory) + "tarpon.dat";
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  BbsConfig config;
  ssize_t got = ::read(fd, config.Bytes.data(), config.Bytes.size());
  ::close(fd);
  // A failed read (-1) and a file that is too short both end here.
  if (got != BbsConfig::Size) {
    Error = name + " is not a whole configuration record";
    return false;
  }
  if (config.VersionText() != BbsVersion) {
    Error = name + " has version " + config.VersionText() + ", not " + BbsVersion;
    return false;
  }
  SystemPath = config.SystemPath();
  DataPath = config.DataPath();
  // Keeps every node number below SysopNode, however many nodes the record asks for.
  NodeCount = std::min<int>(config.NodeCount(), SysopNode - 1);
  // File names are formed by plain appending, so both must end in a separator.
  if (SystemPath.empty() || SystemPath.back() != '/' || DataPath.empty() ||
      DataPath.back() != '/') {
    Error = name + ": SystemPath and DataPath must end in /";
    return false;
  }
  return true;
}

// Returns false at the first step that fails, with Error set. Nodes already created then stay in
// Nodes until the destructor shuts them down.
bool TNodeSimulator::Open() {
  if (!ReadConfig()) return false;
  if (!DirectoryExists(DataPath)) {
    Error = "data directory " + DataPath + " is missing";
    return false;
  }
  NodePaths paths{SystemPath, DataPath, Options.PipePrefix, NodeCount};
  for (int n = 1; n <= NodeCount; ++n) {
    // A node makes its own message directory when it starts.
    if (!EnsureDirectory(NodeQueueDir(SystemPath, n))) {
      Error = "cannot create " + NodeQueueDir(SystemPath, n);
      return false;
    }
    // Node n is stored at index n - 1, which NodeArgument relies on.
    Nodes.push_back(std::make_unique<TSimNode>(n, paths, Log));
  }
  if (!Control.Open(Options.Control, Error)) return false;

  // A snoop reader that goes away shows up as EPIPE, not a killed process.
  if (!Signals.Open(Error)) return false;
  WatchDirectories();
  // The driver comes last because it is given the complete list of nodes and the history log. It
  // starts on the same monotonic clock that Run later passes to Tick.
  if (Options.Lively) {
    History = std::make_unique<THistoryLog>(HistoryFile(DataPath));
    Driver = std::make_unique<TLivelyDriver>(Nodes, *History, Options.Seed);
    Driver->Start(MonotonicMs());
  }
  return true;
}

void TNodeSimulator::WatchDirectories() {
  // Must be non-blocking: Run reads until nothing is left, and a blocking read would hang there.
  Watch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!Watch.IsOpen()) return;
  // IN_MOVED_TO is needed for files that are put in place by a rename, which causes no write event
  // in the directory.
  constexpr uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;
  bool all = ::inotify_add_watch(Watch.Get(), DataPath.c_str(), events) >= 0;
  for (int n = 1; n <= NodeCount && all; ++n)
    all = ::inotify_add_watch(Watch.Get(), NodeQueueDir(SystemPath, n).c_str(), events) >= 0;
  // Without every watch the loop falls back to looking often.
  if (!all) Watch.Reset();
}

// Gives the milliseconds until the nearest deadline, but no more than the limit. A negative
// deadline means there is none. At time 1000, deadlines of 1200 and -1 give 200 if the limit
// allows it; a deadline of 990 has passed and gives 0. The result must not go below 0, as poll
// takes a negative timeout to mean waiting forever.
int TNodeSimulator::PollTimeout(int64_t nowMs) const {
  int64_t limit = Watch.IsOpen() ? IdlePollMs : FallbackPollMs;
  int64_t next = nowMs + limit;
  auto consider = [&next](int64_t t) {
    if (t >= 0) next = std::min(next, t);
  };
  for (const auto& node : Nodes) consider(node->NextDeadline());
  if (Driver) consider(Driver->NextDeadline());
  return static_cast<int>(std::clamp<int64_t>(next - nowMs, 0, limit));
}

int TNodeSimulator::Run() {
  Log.Line("ready " + IntToText(NodeCount) + " nodes");
  while (!Quit) {
    // Built anew on each pass, since the nodes' descriptors may change. Slots 0 to 2 are fixed and
    // read by index below; poll skips an entry of -1, so a closed source keeps its slot and the
    // others don't shift.
    std::vector<pollfd> fds;
    fds.push_back({Signals.Fd(), POLLIN, 0});
    fds.push_back({Control.AtEnd() ? -1 : Control.Fd(), POLLIN, 0});
    fds.push_back({Watch.IsOpen() ? Watch.Get() : -1, POLLIN, 0});
    for (const auto& node : Nodes) node->AddPollFds(fds);

    int ready = ::poll(fds.data(), fds.size(), PollTimeout(MonotonicMs()));
    // After an interrupted poll the three slots still hold the 0 they were given, so the pass goes
    // on and just services the nodes.
    if (ready < 0 && errno != EINTR) {
      Log.Line("error poll: " + std::string(std::strerror(errno)));
      break;
    }
    // Whichever signal arrives through Signals ends the loop, and the nodes are then shut down in
    // the normal way.
    if (fds[0].revents & POLLIN) {
      if (const int number = Signals.Take(); number != 0) Log.Line("signal " + IntToText(number));
      break;
    }
    if (fds[2].revents & POLLIN) {
      // The events only wake the loop; every node looks at its files below anyway.
      std::array<char, 4096> drain{};
      // Ends when the queue is empty and read returns -1. Events left unread would make every
      // following poll return at once.
      while (::read(Watch.Get(), drain.data(), drain.size()) > 0) {
      }
    }
    // Taken after the wait, which may have been long, and shared by the nodes and the driver so
    // they agree on the time in this pass.
    int64_t now = MonotonicMs();
    for (const auto& node : Nodes) node->Service(now);
    if (Driver) Driver->Tick(now);
    // A channel whose other end has closed may report only POLLHUP, so that has to lead to a read
    // as well.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) HandleControl();
    // With no more commands to come, the run is over unless the driver keeps the nodes busy; then
    // it goes on until a signal.
    if (Control.AtEnd() && !Options.Lively) break;
  }
  ShutdownNodes();
  Log.Line("bye");
  return 0;
}

// Each line gets one reply, in order, except blank lines, which get none.
void TNodeSimulator::HandleControl() {
  std::vector<std::string> lines;
  Control.ReadLines(lines);
  for (const std::string& line : lines) {
    if (line == TControlChannel::TooLong) {
      Log.Line("error line too long");
      continue;
    }
    std::vector<std::string> words;
    std::string error;
    if (!TControlChannel::SplitWords(line, words, error)) {
      Log.Line("error " + error);
      continue;
    }
    // Execute reads words[0], so an empty list must not reach it.
    if (words.empty()) continue;
    Log.Line(Execute(words));
    if (Quit) return;  // what follows "quit" is not carried out
  }
}

// Returns a node still owned by Nodes, or null with the error set. Only one to three digits are
// converted, so the number can't overflow; "-1", "abc" and "1234" become 0 and fail the range
// check.
TSimNode* TNodeSimulator::NodeArgument(const std::vector<std::string>& words, std::size_t at,
                                       std::string& error) {
  if (at >= words.size()) {
    error = "missing node number";
    return nullptr;
  }
  const std::string& text = words[at];
  bool digits = !text.empty() && text.size() <= 3 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  int n = digits ? static_cast<int>(TextToInt(text)) : 0;
  if (n < 1 || n > NodeCount) {
    error = "no node " + text;
    return nullptr;
  }
  return Nodes[static_cast<std::size_t>(n - 1)].get();
}

// Returns the reply line. The steps that can fail write their reason into `error`.
std::string TNodeSimulator::Execute(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  std::string error;
  // Holds `error` by reference, so it sees the text set by the call whose outcome is passed in:
  // the argument is evaluated before the body runs.
  auto result = [&error](bool ok) { return ok ? std::string("ok") : "error " + error; };
  // The limits leave out the command word: for logon, 2 to 3 arguments means 3 to 4 words.
  auto argCount = [&words, &error](std::size_t least, std::size_t most) {
    if (words.size() >= least + 1 && words.size() <= most + 1) return true;
    error = "wrong number of arguments";
    return false;
  };

  if (command == "quit") {
    Quit = true;
    return "ok";
  }
  if (command == "ping") return "ok";

  TSimNode* node = nullptr;
  if (command == "logon") {
    // The count is tested first, so words[2] is known to exist once the node has been found.
    if (!argCount(2, 3) || (node = NodeArgument(words, 1, error)) == nullptr) return result(false);
    return result(node->Logon(words[2], words.size() > 3 ? words[3] : "Main menu", error));
  }
  if (command == "action" || command == "snoop-write" || command == "chat-type") {
    if (!argCount(2, 2) || (node = NodeArgument(words, 1, error)) == nullptr) return result(false);
    if (command == "action") return result(node->SetAction(words[2], error));
    if (command == "snoop-write") return result(node->Show(words[2], error));
    return result(node->ChatType(words[2], error));
  }
  if (command == "avail" || command == "busy") {
    bool on = false;
    if (!argCount(2, 2) || (node = NodeArgument(words, 1, error)) == nullptr) return result(false);
    // Tested after the node, so a wrong node number is reported before a wrong flag.
    if (!ParseFlag(words[2], on)) {
      error = "expected 0 or 1";
      return result(false);
    }
    return result(command == "avail" ? node->SetAvailable(on, error) : node->SetBusy(on, error));
  }
  if (command == "logoff" || command == "chat-end" || command == "ghost") {
    if (!argCount(1, 1) || (node = NodeArgument(words, 1, error)) == nullptr) return result(false);
    if (command == "logoff") return result(node->Logoff(error));
    if (command == "chat-end") return result(node->ChatEnd(error));
    return result(node->Die(error));
  }
  error = "unknown command " + command;
  return result(false);
}

void TNodeSimulator::ShutdownNodes() {
  if (ShutDown) return;
  // Set before the loop, so each node gets Shutdown once even though the destructor calls this
  // again after Run.
  ShutDown = true;
  for (const auto& node : Nodes) node->Shutdown();
}

}  // namespace warden
