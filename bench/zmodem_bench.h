#pragma once
// What the ZModem benchmarks share: their work area, how a transfer starts and the median
// of their rounds.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/zmodem_peers.h"

// The middle of the sorted figures (the upper one of an even count), 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Starts `files` going from p.From to p.To, which receives into `dir` (rz told it may
// replace what is there), over the two ends of a link; false when a peer did not start.
inline bool StartTransfer(warden::zmtest::TPeers& peers, const warden::zmtest::TDirection& p,
                          const std::vector<std::string>& files, const std::string& dir,
                          warden::zmtest::TFd& receiverEnd, warden::zmtest::TFd& senderEnd) {
  using warden::zmtest::Peer;
  std::vector<std::string> send = warden::zmtest::SenderCommand(p.From);
  send.insert(send.end(), files.begin(), files.end());
  std::vector<std::string> receive = warden::zmtest::ReceiverCommand(p.To, dir);
  if (p.To == Peer::Lrzsz) receive.push_back("-y");
  return peers.Start(receive, send, p.To, dir, receiverEnd, senderEnd);
}

// A fresh directory below `base` holding "in", where the receivers write, and "work", for
// the peers' reports; removed with everything in it when the object goes. A RAM disk,
// where there is one, keeps the disk out of the figures.
class TZmodemArea {
 public:
  static std::string DefaultBase() {
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  }

  // `prefix` names the directory ("warden-zbatch"); Ok() is false (and said) when it
  // could not be made.
  TZmodemArea(const std::string& base, const std::string& prefix) {
    std::string root = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
      std::perror("mkdtemp");
      return;
    }
    Root = root;
    In = Root + "/in";
    Scratch = Root + "/work";
    std::filesystem::create_directories(In);
    std::filesystem::create_directories(Scratch);
  }
  ~TZmodemArea() {
    std::error_code ignored;
    if (!Root.empty()) std::filesystem::remove_all(Root, ignored);
  }
  TZmodemArea(const TZmodemArea&) = delete;
  TZmodemArea& operator=(const TZmodemArea&) = delete;

  bool Ok() const { return !Root.empty(); }

  std::string Root, In, Scratch;
};
