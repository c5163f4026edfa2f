#pragma once
// A full disk for a test: a small file system of its own (tmpfs) that a test fills.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace warden::test {

// A small file system of its own (tmpfs) at `path`, unmounted when the object goes.
// Mounting needs root; Error() says why it could not be had.
class TSmallDisk {
 public:
  TSmallDisk(const std::string& path, const std::string& size) : Path(path) {
    if (geteuid() != 0) {
      Why = "a disk of its own needs root";
      return;
    }
    if (mkdir(path.c_str(), 0700) != 0) {
      Why = "no mount point";
      return;
    }
    const std::string options = "size=" + size + ",mode=0700";
    Mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!Mounted) Why = "tmpfs could not be mounted here";
  }
  ~TSmallDisk() {
    if (Mounted) umount2(Path.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Ok() const { return Mounted; }
  const std::string& Error() const { return Why; }

  // Fills what is left with `name` until the file system refuses more.
  bool Fill(const std::string& name) const {
    FILE* f = std::fopen((Path + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    // Byte by byte, the last few.
    f = std::fopen((Path + "/" + name + ".end").c_str(), "wb");
    if (f != nullptr) {
      while (std::fputc('f', f) != EOF && std::fflush(f) == 0) {
      }
      std::fclose(f);
    }
    return true;
  }

 private:
  std::string Path;
  std::string Why;
  bool Mounted = false;
};

}  // namespace warden::test
