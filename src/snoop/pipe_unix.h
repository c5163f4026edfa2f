#pragma once
// The descriptor edge of a snoop pipe: opening an existing FIFO, waiting for readiness,
// reading and closing. The pipe logic above it decides when to do which.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace warden {

class TPipeUnix {
 public:
  TPipeUnix() = default;
  virtual ~TPipeUnix();
  TPipeUnix(const TPipeUnix&) = delete;
  TPipeUnix& operator=(const TPipeUnix&) = delete;

  // The open file descriptor, -1 when closed.
  int32_t Handle = -1;
  // Besides the process's own account, the one account whose FIFOs are taken (the BBS's);
  // -1 for none. /tmp is everyone's: a FIFO another user made there would feed the
  // sysop a screen of that user's choosing.
  uid_t TrustedOwner = static_cast<uid_t>(-1);

 protected:
  // Opens an existing FIFO for reading and writing, without creating it. Anything that is
  // not a FIFO (a file or link someone left under the same name), and a FIFO owned by
  // neither this process's account nor TrustedOwner, is refused.
  bool OpenFifo(const std::string& name);
  void CloseHandle();
  // Waits up to ms milliseconds for the descriptor to become readable; a hang-up or an
  // error counts as readable, since a read then returns at once.
  bool WaitReadable(int ms) const;
  // One read; -1 on an error. An interrupted or empty non-blocking read gives 0.
  int32_t ReadHandle(uint8_t* buffer, int32_t max);
  // Watches the directory of name for new entries (the node creating its FIFO), so that
  // WaitForCreation wakes as soon as one appears. Without a watch it just sleeps.
  void WatchDirectory(const std::string& name);
  void StopWatching();
  // Sleeps up to ms milliseconds, or until the watched directory changes.
  void WaitForCreation(int ms);

 private:
  int WatchFd = -1;
};

}  // namespace warden
