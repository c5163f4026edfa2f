#pragma once
// Bytes given to a tool on its command line as hex digits ("1b5b366e" is ESC [ 6 n).
#include <cstddef>
#include <cstdlib>
#include <string>

namespace warden {

// Appends the bytes `hex` spells, two digits each, to `bytes`; false for an odd length or
// a pair that is not two hex digits.
inline bool HexToBytes(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long b = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    bytes += static_cast<char>(b);
  }
  return true;
}

}  // namespace warden
