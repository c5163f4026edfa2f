// Transfer throughput of 256 MiB over loopback TCP: Warden's ZModem engine (zmodem_tool)
// to itself, to lrzsz's rz, from lrzsz's sz, and sz to rz on the same file in the same
// run, contenders alternating within each round; random and text-like data. Prints
// MB/s (medians), the ratio to sz->rz, CPU seconds per GiB of each side (with the part
// spent in the kernel), and the raw loopback TCP rate with 8 KiB writes measured in the
// same run.
//
//   zmodem_throughput [--mib N] [--rounds R] [--dir DIR]
// Each pair is also timed on an empty file; "net" subtracts that fixed cost (the
// handshakes, and the receiver's pause before each ZRINIT) from the full time.
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <thread>
#include <vector>

#include "zmodem_bench.h"
#include "zmodem_peers.h"

namespace {

using namespace warden::zmtest;
using Clock = std::chrono::steady_clock;

const TDirection Pairs[] = {{"driver->driver", Peer::Driver, Peer::Driver},
                            {"driver->rz", Peer::Driver, Peer::Lrzsz},
                            {"sz->driver", Peer::Lrzsz, Peer::Driver},
                            {"sz->rz", Peer::Lrzsz, Peer::Lrzsz}};

struct Sample {
  double Seconds;
  double SenderCpu;
  double ReceiverCpu;
  double SenderSys;
  double ReceiverSys;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
double Cpu(const rusage& u) {
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// One transfer of file into dir; false when it failed or the copy differs in size.
bool RunOnce(const TDirection& p, const std::string& file, const std::string& dir,
             const std::string& scratch, Sample& out) {
  TLink link;
  if (!link.Make({}, scratch)) return false;
  TPeers peers;
  TChild& r = peers.Receiver;
  TChild& s = peers.Sender;
  const auto start = Clock::now();
  if (!StartTransfer(peers, p, {file}, dir, link.Receiver, link.Sender)) return false;
  const int se = s.Wait(600000);
  const int re = r.Wait(600000);
  out.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.SenderCpu = Cpu(s.Usage);
  out.ReceiverCpu = Cpu(r.Usage);
  out.SenderSys = Seconds(s.Usage.ru_stime);
  out.ReceiverSys = Seconds(r.Usage.ru_stime);
  const std::string copy = dir + "/" + std::filesystem::path(file).filename().string();
  struct stat a {
  }, b{};
  const bool same =
      ::stat(file.c_str(), &a) == 0 && ::stat(copy.c_str(), &b) == 0 && a.st_size == b.st_size;
  ::unlink(copy.c_str());
  return se == 0 && re == 0 && same;
}

// Raw loopback TCP: one thread writes `bytes` in 8 KiB writes, this one reads.
double RawTcp(std::size_t bytes) {
  int port = 0;
  TFd server(ListenLoopback(port));
  TFd a(ConnectLoopback(port));
  TFd b(::accept(server.Fd, nullptr, nullptr));
  const auto start = Clock::now();
  std::thread writer([&] {
    std::vector<char> chunk(8192, 'x');
    std::size_t left = bytes;
    while (left > 0) {
      const ssize_t n = ::send(a.Fd, chunk.data(), std::min(left, chunk.size()), 0);
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    ::shutdown(a.Fd, SHUT_WR);
  });
  std::vector<char> buf(65536);
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::recv(b.Fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  writer.join();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(got) / 1e6 / s;
}

void WriteContent(const std::string& path, std::size_t bytes, bool text) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::string block;
  const std::size_t chunk = 1 << 20;
  for (std::size_t done = 0; done < bytes; done += chunk) {
    block.clear();
    if (text) {
      while (block.size() < chunk) {
        block += "Msg " + std::to_string(rng() % 100000) + " From: Sysop To: All  Re: files\r\n";
      }
    } else {
      block.resize(chunk);
      for (std::size_t i = 0; i < chunk; i += 8) {
        const uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(chunk, bytes - done)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  int rounds = 3;
  std::string base = TZmodemArea::DefaultBase();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--mib") mib = static_cast<std::size_t>(std::atol(argv[i + 1]));
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--dir") base = argv[i + 1];
  }
  const TZmodemArea area(base, "warden-zbench");
  if (!area.Ok()) return 1;
  const std::string& root = area.Root;
  const std::string& in = area.In;
  const std::string& scratch = area.Scratch;
  const std::size_t bytes = mib << 20;
  struct Content {
    const char* Name;
    bool Text;
  };
  const Content contents[] = {{"random", false}, {"text", true}};
  std::printf("ZModem over loopback TCP, %zu MiB, %d alternated rounds, medians\n", mib, rounds);
  int failures = 0;
  for (const Content& c : contents) {
    const std::string file = root + "/" + c.Name + ".dat";
    WriteContent(file, bytes, c.Text);
    const std::string empty = root + "/empty-" + c.Name;
    std::ofstream(empty).close();
    std::vector<double> secs[4], scpu[4], rcpu[4], ssys[4], rsys[4], fixed[4];
    std::vector<double> raw;
    for (int round = 0; round < rounds; ++round) {
      raw.push_back(RawTcp(1ull << 30));
      for (int k = 0; k < 4; ++k) {
        Sample s{};
        if (!RunOnce(Pairs[k], empty, in, scratch, s)) ++failures;
        fixed[k].push_back(s.Seconds);
        if (!RunOnce(Pairs[k], file, in, scratch, s)) {
          ++failures;
          std::printf("  %s failed\n", Pairs[k].Name);
        }
        secs[k].push_back(s.Seconds);
        scpu[k].push_back(s.SenderCpu);
        rcpu[k].push_back(s.ReceiverCpu);
        ssys[k].push_back(s.SenderSys);
        rsys[k].push_back(s.ReceiverSys);
      }
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    const double gib = static_cast<double>(bytes) / (1ull << 30);
    const double ref = mb / Median(secs[3]);
    const double refNet = mb / std::max(1e-6, Median(secs[3]) - Median(fixed[3]));
    const double rawRate = Median(raw);
    std::printf("\n%s data; raw loopback TCP %.0f MB/s\n", c.Name, rawRate);
    std::printf("  %-15s %7s %6s %8s %6s %7s %16s %16s\n", "pair", "MB/s", "ratio", "net MB/s",
                "ratio", "fixed s", "send s/GiB (sys)", "recv s/GiB (sys)");
    for (int k = 0; k < 4; ++k) {
      const double t = Median(secs[k]);
      const double f = Median(fixed[k]);
      const double rate = mb / t;
      const double net = mb / std::max(1e-6, t - f);
      std::printf("  %-15s %7.0f %6.2f %8.0f %6.2f %7.2f %9.2f (%4.2f) %9.2f (%4.2f)\n",
                  Pairs[k].Name, rate, rate / ref, net, net / refNet, f, Median(scpu[k]) / gib,
                  Median(ssys[k]) / gib, Median(rcpu[k]) / gib, Median(rsys[k]) / gib);
    }
    std::printf("  driver->driver net rate / raw TCP: %.2f\n",
                mb / std::max(1e-6, Median(secs[0]) - Median(fixed[0])) / rawRate);
    std::filesystem::remove(file);
  }
  if (failures > 0) std::printf("\n%d transfers failed\n", failures);
  return failures > 0 ? 1 : 0;
}
