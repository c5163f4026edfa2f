#pragma once
// A small seeded generator (splitmix64) whose sequence is the same on every platform,
// so a seed always gives the same BBS.
#include <cstdint>
#include <string>
#include <vector>

namespace warden {

class TSimRandom {
 public:
  explicit TSimRandom(uint64_t seed) : State(seed) {}

  uint64_t Next();
  // A number in lo..hi (both included); lo when hi < lo.
  int Range(int lo, int hi);
  // A factor in lo..hi.
  double Real(double lo, double hi);
  // True with the given chance in percent.
  bool Chance(int percent);
  const std::string& Pick(const std::vector<std::string>& choices);

 private:
  uint64_t State;
};

}  // namespace warden
