#pragma once
// What the ZModem benchmarks share: their work area and the median of their rounds.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The middle of the sorted figures (the upper one of an even count), 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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
