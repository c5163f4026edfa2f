// Wall time of whole ZModem batches over a socketpair, each end its own process: Warden's
// engine (zmodem_tool) from lrzsz's sz, to lrzsz's rz and to itself, next to sz->rz on
// the same batch in the same round, the pairs alternating within every round. Batches:
// one file of 8 MiB, 50 of 64 KiB, 200 of 4 KiB. Prints the median seconds of each pair
// and its ratio to sz->rz (below 1.00 is faster); every copy is compared byte for byte.
//
//   zmodem_batch [--rounds R] [--dir DIR]
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_text.h"
#include "zmodem_bench.h"
#include "zmodem_peers.h"

namespace {

using namespace warden::zmtest;
using Clock = std::chrono::steady_clock;

const TDirection Pairs[] = {{"sz->warden", Peer::Lrzsz, Peer::Driver},
                            {"warden->rz", Peer::Driver, Peer::Lrzsz},
                            {"warden->warden", Peer::Driver, Peer::Driver},
                            {"sz->rz", Peer::Lrzsz, Peer::Lrzsz}};
constexpr int Reference = 3;

struct Batch {
  const char* Name;
  int Files;
  std::size_t Bytes;
};
const Batch Batches[] = {
    {"1 x 8 MiB", 1, 8u << 20}, {"50 x 64 KiB", 50, 64u << 10}, {"200 x 4 KiB", 200, 4u << 10}};

// Waits for the child to end, without polling: the time of the batch is not rounded up
// to a polling interval.
int WaitChild(TChild& c) {
  int status = 0;
  const pid_t r = ::wait4(c.Pid, &status, 0, &c.Usage);
  if (r != c.Pid) return -1;
  c.Pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One batch from the files into dir (emptied afterwards); false when a side failed or a
// copy differs from its original.
bool RunOnce(const TDirection& p, const std::vector<std::string>& files,
             const std::vector<std::string>& contents, const std::string& dir, double& seconds) {
  // A socketpair, as a terminal's connection to a local program is: over loopback TCP
  // the peers' small header writes meet Nagle's algorithm and delayed ACKs, and the 40 ms
  // stalls of that, not the protocol, would be measured.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  struct {
    TFd Sender;
    TFd Receiver;
  } link{TFd(fds[0]), TFd(fds[1])};
  TPeers peers;
  TChild& r = peers.Receiver;
  TChild& s = peers.Sender;
  const auto start = Clock::now();
  if (!StartTransfer(peers, p, files, dir, link.Receiver, link.Sender)) return false;
  const int se = WaitChild(s);
  const int re = WaitChild(r);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bool same = se == 0 && re == 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string copy = dir + "/" + std::filesystem::path(files[i]).filename().string();
    if (warden::test::FileText(copy) != contents[i]) same = false;
    ::unlink(copy.c_str());
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string base = TZmodemArea::DefaultBase();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--dir") base = argv[i + 1];
  }
  const TZmodemArea area(base, "warden-zbatch");
  if (!area.Ok()) return 1;
  const std::string& root = area.Root;
  const std::string& in = area.In;
  std::printf("ZModem batches over a socketpair, %d alternated rounds, median wall seconds\n",
              rounds);
  std::printf("  %-12s", "batch");
  for (const TDirection& p : Pairs) std::printf(" %14s", p.Name);
  std::printf("   ratios to sz->rz\n");
  int failures = 0;
  std::mt19937_64 rng(7);
  for (const Batch& b : Batches) {
    std::vector<std::string> files;
    std::vector<std::string> contents;
    const std::string out = root + "/" + std::to_string(b.Files);
    std::filesystem::create_directories(out);
    for (int f = 0; f < b.Files; ++f) {
      std::string data(b.Bytes, '\0');
      for (std::size_t i = 0; i < data.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, data.size() - i));
      }
      files.push_back(out + "/file" + std::to_string(f) + ".bin");
      std::ofstream(files.back(), std::ios::binary) << data;
      contents.push_back(std::move(data));
    }
    std::vector<double> secs[4];
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 4; ++k) {
        // The order turns each round, so no pair always runs first or after the same one.
        const int at = (k + round) % 4;
        double s = 0;
        if (!RunOnce(Pairs[at], files, contents, in, s)) {
          ++failures;
          std::printf("  %s failed on %s\n", Pairs[at].Name, b.Name);
        }
        secs[at].push_back(s);
      }
    }
    const double ref = Median(secs[Reference]);
    std::printf("  %-12s", b.Name);
    for (int k = 0; k < 4; ++k) std::printf(" %14.3f", Median(secs[k]));
    std::printf("  ");
    for (int k = 0; k < 3; ++k) std::printf(" %s %.2f", Pairs[k].Name, Median(secs[k]) / ref);
    std::printf("\n");
    std::fflush(stdout);
  }
  if (failures > 0) std::printf("\n%d transfers failed\n", failures);
  return failures > 0 ? 1 : 0;
}
