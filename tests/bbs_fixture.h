#pragma once
// Builds BBS files the way the BBS would leave them, through the record code, so tests
// start from real bytes on disk.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bbs/records.h"
#include "file_text.h"

namespace warden::test {

struct BbsSetup {
  std::string Version = BbsVersion;
  std::string SystemPath;
  std::string DataPath;
  uint8_t NodeCount = 0;
  uint8_t Utf8Console = 0;
};

inline BbsConfig MakeBbsConfig(const BbsSetup& setup) {
  BbsConfig config;
  PutText(&config.Bytes[BbsConfig::OffVersionText], BbsConfig::RoomVersionText, setup.Version);
  PutText(&config.Bytes[BbsConfig::OffSystemPath], BbsConfig::RoomSystemPath, setup.SystemPath);
  PutText(&config.Bytes[BbsConfig::OffDataPath], 255, setup.DataPath);
  config.Bytes[BbsConfig::OffNodeCount] = setup.NodeCount;
  config.Bytes[BbsConfig::OffUtf8Console] = setup.Utf8Console;
  return config;
}

inline bool WriteFileBytes(const std::string& path, const uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

// Writes the first `size` bytes of the record (a short file when size < BbsConfig::Size).
inline bool WriteBbsConfig(const std::string& path, const BbsConfig& config,
                           std::size_t size = BbsConfig::Size) {
  return WriteFileBytes(path, config.Bytes.data(), size);
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const std::string bytes = FileText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace warden::test
