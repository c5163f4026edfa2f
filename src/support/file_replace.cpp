#include "support/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_access.h"

namespace warden {

namespace {

// Makes the rename itself durable; a directory that cannot be synced only loses that.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

bool ReplaceFileContent(const std::string& path, const std::string& bytes,
                        BeforeReplace beforeRename) {
  std::string tempName = path + ".XXXXXX";
  const int fd = mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAllBytes(fd, bytes) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && beforeRename != nullptr && !beforeRename(tempName)) {
    ok = false;
    saved = ECANCELED;
  }
  if (ok && rename(tempName.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tempName.c_str());
    errno = saved;
    return false;
  }
  SyncDirectory(DirectoryOf(path));
  return true;
}

}  // namespace warden
