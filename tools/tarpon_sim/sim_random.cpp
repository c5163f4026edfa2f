/*
 * Turns one 64-bit state into repeatable numbers, yes/no answers and list picks, all drawn through
 * Next, so adding or reordering a call changes what follows for a seed.
 */
#include "tarpon_sim/sim_random.h"

namespace warden {

uint64_t TSimRandom::Next() {
  State += 0x9E3779B97F4A7C15ull;
  uint64_t z = State;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int TSimRandom::Range(int lo, int hi) {
  // An empty or one-value range returns without a draw, so the state does not move.
  if (hi <= lo) return lo;
  uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int>(Next() % span);
}

double TSimRandom::Real(double lo, double hi) {
  double unit = static_cast<double>(Next() >> 11) / static_cast<double>(1ull << 53);
  return lo + (hi - lo) * unit;
}

bool TSimRandom::Chance(int percent) {
  return Range(0, 99) < percent;
}

const std::string& TSimRandom::Pick(const std::vector<std::string>& choices) {
  static const std::string none;
  if (choices.empty()) return none;
  return choices[static_cast<std::size_t>(Range(0, static_cast<int>(choices.size()) - 1))];
}

}  // namespace warden
