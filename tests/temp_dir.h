#pragma once
// A fresh directory under the system's temporary directory, removed with everything
// in it when the object goes. Path() ends without a slash; Slash() with one.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace warden::test {

class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "warden-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) DirPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!DirPath.empty()) std::filesystem::remove_all(DirPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  bool Ok() const { return !DirPath.empty(); }
  const std::string& Path() const { return DirPath; }
  std::string Slash() const { return DirPath + "/"; }
  std::string operator/(const std::string& name) const { return DirPath + "/" + name; }

 private:
  std::string DirPath;
};

}  // namespace warden::test
