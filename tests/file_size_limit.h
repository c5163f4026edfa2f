#pragma once
// A file size limit on this process while the object lives, so that a write past it is
// refused (EFBIG, SIGXFSZ ignored) as a full disk refuses it. The old limit and the old
// handling of SIGXFSZ come back when it goes, or at Lift().
#include <signal.h>
#include <sys/resource.h>

namespace warden::test {

class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &Saved) != 0) return;
    OldHandler = signal(SIGXFSZ, SIG_IGN);
    Set = true;
    rlimit tight = Saved;
    tight.rlim_cur = bytes;
    Limited = setrlimit(RLIMIT_FSIZE, &tight) == 0;
  }
  ~TFileSizeLimit() { Lift(); }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  // True when the limit holds.
  bool Ok() const { return Limited; }

  // Gives the old limit back now; false when it could not be.
  bool Lift() {
    if (!Set) return true;
    Set = Limited = false;
    const bool restored = setrlimit(RLIMIT_FSIZE, &Saved) == 0;
    signal(SIGXFSZ, OldHandler);
    return restored;
  }

 private:
  rlimit Saved{};
  void (*OldHandler)(int) = SIG_DFL;
  bool Set = false;
  bool Limited = false;
};

}  // namespace warden::test
