// The real program under a pseudo-terminal this benchmark owns, with the benchmark
// playing one BBS node:
//   - CPU use while the main screen sits idle (and, beside it, the BBS stand-in's),
//   - snoop latency: from a byte written into the node's snoop FIFO until the program
//     has written it to its terminal, next to `cat` copying a FIFO to a pty (the floor
//     the kernel sets for the same path),
//   - CPU use during a snoop of a node that sends nothing.
//
//   warden_live WARDEN TARPON_SIM [--samples N] [--idle-seconds S]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/records.h"
#include "live_process.h"

namespace {

using namespace warden::bench;

// The snoop FIFO's name is shared by the whole machine; an interrupted run removes it at
// once, then every wait gives up and the run unwinds through its destructors.
char SharedFifo[64] = "";

void OnSignal(int) {
  if (SharedFifo[0] != 0) unlink(SharedFifo);
  Interrupted = 1;
}

// A FIFO this run made; removed when done with.
class TFifo {
 public:
  TFifo() = default;
  ~TFifo() { Remove(); }
  TFifo(const TFifo&) = delete;
  TFifo& operator=(const TFifo&) = delete;

  // Makes the FIFO (refusing a name already taken) and opens it for reading and
  // writing, so the open never waits and writes never fail for want of a reader.
  bool Make(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    Path = path;
    Fd = TFd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return Fd.Valid();
  }
  void Remove() {
    Fd.Reset();
    if (!Path.empty()) unlink(Path.c_str());
    Path.clear();
  }
  bool Write(std::string_view bytes) const {
    return write(Fd.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  std::string Path;
  TFd Fd;
};

struct TLatency {
  std::vector<double> Us;  // sorted
  int Lost = 0;
};

// A way from a FIFO to a terminal: what is written into the one and read off the other.
struct TPath {
  TChild* Reader;
  const TFifo* Fifo;
};

// One sample: a marker written into the FIFO, timed until it is seen on the terminal.
void Sample(const TPath& path, int i, int pauseMs, TLatency& result) {
  TChild& reader = *path.Reader;
  reader.Settle(pauseMs, 200);
  reader.Mark = reader.Seen.size();
  char marker[32];
  std::snprintf(marker, sizeof marker, "~L%05dQ~", i);
  const std::string line = std::string(marker) + "\r\n";
  const auto start = Clock::now();
  if (!path.Fifo->Write(line)) {
    ++result.Lost;
    return;
  }
  bool seen = false;
  while (!seen && MsSince(start) < 2000) {
    seen = reader.Seen.find(marker, reader.Mark) != std::string::npos;
    if (!seen && !reader.Pump(5)) break;
  }
  if (seen)
    result.Us.push_back(MsSince(start) * 1000.0);
  else
    ++result.Lost;
}

// Samples the paths in turn, so that whatever else the machine is doing weighs on each
// of them alike. The pauses between samples vary so that the samples fall on every phase
// of a reader's wait.
std::vector<TLatency> MeasureLatency(const std::vector<TPath>& paths, int samples) {
  std::vector<TLatency> results(paths.size());
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(2, 15);
  for (int i = 0; i < samples && !Interrupted; ++i)
    for (size_t p = 0; p < paths.size(); ++p) Sample(paths[p], i, pause(random), results[p]);
  for (TLatency& r : results) std::sort(r.Us.begin(), r.Us.end());
  return results;
}

// Waits for the program's message of type `code` in the node's queue file, then empties
// the queue as a node does.
bool WaitForMessage(TChild& watcher, const std::string& queue, uint8_t code, int ms) {
  const auto start = Clock::now();
  while (MsSince(start) < ms) {
    std::ifstream file(queue, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + warden::NodeMessage::Size <= bytes.size();
         at += warden::NodeMessage::Size)
      if (static_cast<uint8_t>(bytes[at + warden::NodeMessage::OffType]) == code) {
        if (truncate(queue.c_str(), 0) != 0) return false;
        return true;
      }
    // The node checks its queue between its own work; so does this one, between reads of
    // the program's output.
    watcher.Pump(5);
  }
  return false;
}

bool WriteStatus(const std::string& file, const std::string& user) {
  warden::NodeStatus status;
  status.SetActive(true);
  status.SetUserName(user);
  status.SetAction("Reading messages");
  status.SetAvailable(true);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(status.Bytes.data()), warden::NodeStatus::Size);
  return static_cast<bool>(out);
}

bool ReadConfig(const std::string& file, warden::BbsConfig& config) {
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(config.Bytes.data()), warden::BbsConfig::Size);
  return in.gcount() == warden::BbsConfig::Size;
}

void PrintLatency(const char* what, const TLatency& l) {
  if (l.Us.empty()) {
    std::printf("  %-40s no sample arrived (%d lost)\n", what, l.Lost);
    return;
  }
  std::printf("  %-40s median %7.1f us  p99 %7.1f us  max %8.1f us  (%zu samples, %d lost)\n", what,
              Percentile(l.Us, 50), Percentile(l.Us, 99), l.Us.back(), l.Us.size(), l.Lost);
}

// A node number whose snoop FIFO is free on this machine, high enough to keep out of
// the way of tests that snoop the low ones.
int FreeNode() {
  for (int n = 239; n >= 200; --n) {
    struct stat info {};
    if (lstat(warden::SnoopPipeName(n).c_str(), &info) != 0) return n;
  }
  return -1;
}

int Fail(const char* what) {
  std::fprintf(stderr, "warden_live: %s\n", Interrupted ? "interrupted" : what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Fail("usage: warden_live WARDEN TARPON_SIM [--samples N] [--idle-seconds S]");
  const std::string wardenBin = std::filesystem::absolute(argv[1]).string();
  const std::string simBin = std::filesystem::absolute(argv[2]).string();
  int samples = 400;
  double idleSeconds = 30;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(10, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0)
      idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // No SA_RESTART: a wait in progress returns at once.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

  TTempDir temp;
  if (temp.Path.empty()) return Fail("cannot make a temporary directory");
  const int node = FreeNode();
  if (node < 0) return Fail("no free snoop FIFO name between /tmp/tarpon_200 and _239");

  // The BBS the program watches: `node` nodes, the last one played by this benchmark.
  const std::string bbs = temp.Path + "/bbs";
  if (!Run({simBin, "create", bbs, "--nodes", std::to_string(node)}, ""))
    return Fail("tarpon_sim create failed");
  warden::BbsConfig config;
  if (!ReadConfig(bbs + "/tarpon.dat", config)) return Fail("cannot read the new tarpon.dat");
  const std::string user = "Bench Caller";
  if (!WriteStatus(warden::NodeStatusFile(config.DataPath(), node), user))
    return Fail("cannot write the node's status file");
  const std::string queue = warden::NodeQueueFile(config.SystemPath(), node);

  // A second BBS for the stand-in, with a few callers on, idling beside the program.
  const std::string simBbs = temp.Path + "/sim";
  if (!Run({simBin, "create", simBbs, "--nodes", "8"}, "")) return Fail("tarpon_sim create failed");
  TChild sim;
  if (!sim.StartPiped({simBin, "run", simBbs, "--pipe-prefix", temp.Path + "/tarpon_"}, ""))
    return Fail("cannot start tarpon_sim");
  if (!sim.WaitFor("ready 8 nodes", 10000)) return Fail("tarpon_sim did not get ready");
  for (const char* logon : {"logon 1 Alice\n", "logon 2 Bob\n", "logon 3 Carol\n"})
    if (!sim.Send(logon) || !sim.WaitFor("ok", 5000)) return Fail("tarpon_sim refused a logon");

  TChild warden;
  if (!warden.StartPty({wardenBin}, bbs, false)) return Fail("cannot start warden on a pty");
  const auto started = Clock::now();
  // Node 1's row says "Waiting" once the main screen is drawn.
  if (!warden.WaitFor("Waiting", 10000)) return Fail("the main screen did not appear");
  const double startupMs = MsSince(started);
  warden.Settle(300, 3000);

  std::fprintf(stderr, "warden_live: main screen idle for %.0f s...\n", idleSeconds);
  const std::vector<TCpuUse> mainIdle = MeasureIdle({&warden, &sim}, idleSeconds);

  // End selects the last node, Enter opens its command list, S starts the snoop.
  warden.Mark = warden.Seen.size();
  if (!warden.Send("\x1b[F") || !warden.WaitFor(user, 5000))
    return Fail("End did not select the benchmark's node");
  warden.Settle(100, 1000);
  warden.Mark = warden.Seen.size();
  if (!warden.Send("\r") || !warden.WaitFor("Kill Ghost", 5000))
    return Fail("Enter did not open the command list");
  warden.Settle(100, 1000);
  if (!warden.Send("S")) return Fail("cannot send S");
  if (!WaitForMessage(warden, queue, warden::SnoopStart, 5000))
    return Fail("no SnoopStart reached the node's queue");
  TFifo fifo;
  const std::string fifoName = warden::SnoopPipeName(node);
  if (fifoName.size() >= sizeof SharedFifo) return Fail("snoop FIFO name too long");
  if (!fifo.Make(fifoName)) return Fail("cannot make the snoop FIFO");
  std::memcpy(SharedFifo, fifoName.c_str(), fifoName.size() + 1);
  if (!warden.WaitFor("ALT (C)hat (K)ick e(X)it", 8000))
    return Fail("the snoop session did not start");
  warden.Settle(300, 3000);

  // The floor: the same FIFO-to-terminal path with nothing in between but `cat`.
  TFifo floorFifo;
  if (!floorFifo.Make(temp.Path + "/floor")) return Fail("cannot make the floor FIFO");
  TChild cat;
  if (!cat.StartPty({"cat", floorFifo.Path}, "", true)) return Fail("cannot start cat");
  cat.Settle(200, 1000);

  std::fprintf(stderr, "warden_live: %d snoop samples...\n", samples);
  const std::vector<TLatency> latency =
      MeasureLatency({{&warden, &fifo}, {&cat, &floorFifo}}, samples);
  const TLatency& snoop = latency[0];
  const TLatency& floor = latency[1];
  cat.Stop();

  std::fprintf(stderr, "warden_live: idle snoop for %.0f s...\n", idleSeconds);
  const std::vector<TCpuUse> snoopIdle = MeasureIdle({&warden}, idleSeconds);

  warden.Mark = warden.Seen.size();
  if (!warden.Send("\x1b") || !WaitForMessage(warden, queue, warden::SnoopEnd, 5000))
    return Fail("Escape did not end the snoop");
  SharedFifo[0] = 0;
  fifo.Remove();
  if (!warden.WaitFor(user, 8000)) return Fail("the main screen did not come back");
  warden.Settle(300, 3000);
  warden.Mark = warden.Seen.size();
  if (!warden.Send("\x1b") || !warden.WaitFor("Warden Shutdown", 5000))
    return Fail("Escape did not end the program");
  const int wardenStatus = warden.Stop(5000);
  sim.Send("quit\n");
  sim.Stop(5000);

  std::printf("Warden under a pty, node %d of %d played by the benchmark\n", node, node);
  std::printf("  start-up to main screen: %.0f ms\n", startupMs);
  std::printf("Snoop latency, FIFO write to bytes on the terminal\n");
  PrintLatency("warden snoop:", snoop);
  PrintLatency("floor, cat FIFO > pty:", floor);
  if (!snoop.Us.empty() && !floor.Us.empty())
    std::printf("  ratio warden/floor: median %.2f, p99 %.2f\n",
                Percentile(snoop.Us, 50) / Percentile(floor.Us, 50),
                Percentile(snoop.Us, 99) / Percentile(floor.Us, 99));
  std::printf("CPU while idle, %.0f s each\n", idleSeconds);
  PrintCpu("warden, main screen:", mainIdle[0]);
  PrintCpu("warden, snoop of a silent node:", snoopIdle[0]);
  PrintCpu("tarpon_sim, scripted, 3 callers on:", mainIdle[1]);

  if (!WIFEXITED(wardenStatus) || WEXITSTATUS(wardenStatus) != 0)
    return Fail("warden did not end with exit code 0");
  if (snoop.Lost > samples / 20) return Fail("more than 5 % of the snoop samples were lost");
  return 0;
}
