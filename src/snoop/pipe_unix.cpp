#include "snoop/pipe_unix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_access.h"
#include "support/poll_wait.h"

namespace warden {

TPipeUnix::~TPipeUnix() {
  StopWatching();
  CloseHandle();
}

bool TPipeUnix::OpenFifo(const std::string& name) {
  CloseHandle();
  // Opened without blocking so that a device left under the name cannot stall the open;
  // a FIFO opened for reading and writing would not block anyway.
  const int fd = open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) ||
      (info.st_uid != geteuid() && info.st_uid != TrustedOwner)) {
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Handle = fd;
  return true;
}

void TPipeUnix::CloseHandle() {
  if (Handle >= 0) {
    close(Handle);
    Handle = -1;
  }
}

bool TPipeUnix::WaitReadable(int ms) const {
  if (Handle < 0) return false;
  pollfd p{Handle, POLLIN, 0};
  return PollFor(&p, 1, ms < 0 ? 0 : ms) == WaitResult::Ready && p.revents != 0;
}

int32_t TPipeUnix::ReadHandle(uint8_t* buffer, int32_t max) {
  if (Handle < 0 || max <= 0) return 0;
  const ssize_t count = read(Handle, buffer, static_cast<size_t>(max));
  if (count < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
  return static_cast<int32_t>(count);
}

void TPipeUnix::WatchDirectory(const std::string& name) {
  StopWatching();
  WatchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (WatchFd >= 0 &&
      inotify_add_watch(WatchFd, DirectoryOf(name).c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    StopWatching();
  }
}

void TPipeUnix::StopWatching() {
  if (WatchFd >= 0) {
    close(WatchFd);
    WatchFd = -1;
  }
}

void TPipeUnix::WaitForCreation(int ms) {
  pollfd p{WatchFd, POLLIN, 0};
  // Through the common helper: a termination signal ends the wait at once.
  if (PollFor(&p, WatchFd >= 0 ? 1 : 0, ms) == WaitResult::Ready && WatchFd >= 0) {
    // The events only wake us; drain them so the next wait sleeps again.
    uint8_t events[4096];
    while (read(WatchFd, events, sizeof events) > 0) {
    }
  }
}

}  // namespace warden
