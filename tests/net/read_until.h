#pragma once
// Reading a connected socket the way a caller watches a remote: until a text shows.
#include <chrono>
#include <cstdint>
#include <string>

#include "net/socket_base.h"

namespace warden::test {

// What the socket hands out until `text` shows, the connection ends or `ms` pass; all of it.
inline std::string ReadUntil(TSocketBase& s, const std::string& text, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[4096];
  while (got.find(text) == std::string::npos && s.Connected &&
         std::chrono::steady_clock::now() < deadline) {
    if (!s.WaitForData(50)) continue;
    const int32_t n = s.ReadBuf(buf, sizeof buf);
    if (n < 0) break;
    got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return got;
}

}  // namespace warden::test
