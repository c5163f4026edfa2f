/*
 * Feeds a node's output into a named pipe without blocking the caller. Start makes or adopts the
 * pipe, Write only queues, and Service opens the pipe once a reader exists and then drains the
 * queue. After Stop, Write and Service do nothing until Start is called again.
 */
#include "tarpon_sim/snoop_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace warden {

bool TSnoopWriter::Start(int64_t nowMs, std::string& error) {
  if (Started) return true;
  struct stat st {};
  if (::mkfifo(PathName.c_str(), 0600) == 0 && ::lstat(PathName.c_str(), &st) == 0) {
    // The monitor may run as another user; the mode must not depend on our umask.
    ::chmod(PathName.c_str(), 0666);
    Made = true;
    // Device and inode identify the FIFO made here, so Stop can tell it from another file that
    // later took the name.
    MadeDev = st.st_dev;
    MadeIno = st.st_ino;
  } else if (::lstat(PathName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    Made = false;
  } else {
    error = PathName + " is not a FIFO";
    return false;
  }
  Started = true;
  StartedAt = nowMs;
  NextAttempt = nowMs;
  Dropped = 0;
  return true;
}

void TSnoopWriter::Stop() {
  Fd.Reset();
  Pending.clear();
  if (Made) {
    // Only remove the name while it is still the FIFO made here.
    struct stat st {};
    if (::lstat(PathName.c_str(), &st) == 0 && st.st_dev == MadeDev && st.st_ino == MadeIno)
      ::unlink(PathName.c_str());
    Made = false;
  }
  Started = false;
}

void TSnoopWriter::Write(const std::string& bytes) {
  if (!Started) return;
  // The min keeps the unsigned subtraction from wrapping. With 65000 bytes queued, room is 536, so
  // a 1000-byte write keeps its first 536 and counts 464 as dropped.
  std::size_t room = MaxPending - std::min(MaxPending, Pending.size());
  std::size_t take = std::min(room, bytes.size());
  Pending.append(bytes, 0, take);
  Dropped += bytes.size() - take;
}

SnoopEvent TSnoopWriter::Service(int64_t nowMs) {
  if (!Started) return SnoopEvent::None;
  SnoopEvent event = SnoopEvent::None;
  if (!Fd.IsOpen()) {
    if (nowMs < NextAttempt) return SnoopEvent::None;
    // Without a reader the open fails with ENXIO instead of waiting.
    int fd = ::open(PathName.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENXIO && nowMs - StartedAt < GiveUpMs) {
        NextAttempt = nowMs + RetryMs;
        return SnoopEvent::None;
      }
      Stop();
      return errno == ENXIO ? SnoopEvent::GaveUp : SnoopEvent::Lost;
    }
    Fd.Reset(fd);
    struct stat st {};
    // The name may have been replaced since Start, so the opened descriptor itself is checked.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      Stop();
      return SnoopEvent::Lost;
    }
    event = SnoopEvent::Opened;
  }
  while (!Pending.empty()) {
    ssize_t n = ::write(Fd.Get(), Pending.data(), Pending.size());
    if (n > 0) {
      Pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full: the rest stays queued for a later Service.
    if (n < 0 && errno == EAGAIN) break;
    // EPIPE: every reader closed its end.
    Stop();
    return SnoopEvent::Lost;
  }
  return event;
}

int64_t TSnoopWriter::NextDeadline() const {
  // Once the pipe is open, progress depends on its room, which WriteFd watches, not on the clock.
  if (!Started || Fd.IsOpen()) return -1;
  return NextAttempt;
}

}  // namespace warden
