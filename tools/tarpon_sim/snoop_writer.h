#pragma once
// A node's end of its snoop FIFO. The node makes the FIFO when a snoop starts (or reuses
// one that is already there), opens it for writing without blocking once a reader has
// it open, and copies its screen output into it. Output waits in a bounded buffer while
// no reader is there or the pipe is full, so the node's loop never blocks on the
// monitor. Only a FIFO this writer made is ever removed.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/unique_fd.h"

namespace warden {

enum class SnoopEvent { None, Opened, Lost, GaveUp };

class TSnoopWriter {
 public:
  static constexpr std::size_t MaxPending = 64 * 1024;
  static constexpr int64_t RetryMs = 100;     // between opens while no reader is there
  static constexpr int64_t GiveUpMs = 30000;  // the monitor waits only 6 seconds itself

  explicit TSnoopWriter(std::string path) : PathName(std::move(path)) {}
  ~TSnoopWriter() { Stop(); }
  TSnoopWriter(const TSnoopWriter&) = delete;
  TSnoopWriter& operator=(const TSnoopWriter&) = delete;

  // Makes or adopts the FIFO; false with `error` when the name is taken by something
  // that is not a FIFO.
  [[nodiscard]] bool Start(int64_t nowMs, std::string& error);
  // Closes this end and removes the FIFO when this writer made it.
  void Stop();
  // Queues output; bytes beyond MaxPending are dropped.
  void Write(const std::string& bytes);
  // Opens when a reader appeared and writes what the pipe takes.
  SnoopEvent Service(int64_t nowMs);

  bool Active() const { return Started; }
  bool Connected() const { return Fd.IsOpen(); }
  bool MadeFifo() const { return Made; }
  // Descriptor to watch for room to write, or -1.
  int WriteFd() const { return Fd.IsOpen() && !Pending.empty() ? Fd.Get() : -1; }
  // When Service next has something to try without a descriptor event; -1 for never.
  int64_t NextDeadline() const;
  const std::string& Path() const { return PathName; }
  std::size_t DroppedBytes() const { return Dropped; }

 private:
  std::string PathName;
  bool Started = false;
  bool Made = false;
  dev_t MadeDev = 0;
  ino_t MadeIno = 0;
  int64_t StartedAt = 0;
  int64_t NextAttempt = 0;
  TUniqueFd Fd;
  std::string Pending;
  std::size_t Dropped = 0;
};

}  // namespace warden
