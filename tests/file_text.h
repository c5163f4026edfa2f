#pragma once
// A whole file as a test reads it back: every byte as it stands, or "" when the file
// cannot be opened.
#include <fstream>
#include <iterator>
#include <string>

namespace warden::test {

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace warden::test
