#pragma once
// A whole file as a test reads it back or lays it down: every byte as it stands.
#include <fstream>
#include <iterator>
#include <string>

namespace warden::test {

// The file's bytes, or "" when the file cannot be opened.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `bytes` the whole of the file at `path`, made or cut short; false when any of it
// could not be written.
inline bool WriteFileText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace warden::test
