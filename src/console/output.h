#pragma once
#include <fcntl.h>

#include <memory>
#include <utility>

#include "console/input.h"
#include "console/output_linux.h"
#include "support/unique_fd.h"

namespace warden {

// The console class the rest of the program names: the Linux one, and the keyboard that
// the widgets drawn on it read.
class TOutput : public TOutputLinux {
 public:
  using TOutputLinux::TOutputLinux;

  // The sysop's keyboard, handed in by whoever owns both it and the console, so that every
  // widget reads the one keyboard and keys typed ahead reach the next widget. Answers the
  // keyboard handed in before.
  TInput* SetKeyboard(TInput* keyboard) { return std::exchange(Keys, keyboard); }
  // The keyboard handed in; a console handed none gives one whose input has ended.
  TInput& Keyboard() {
    if (Keys != nullptr) return *Keys;
    if (!NoInput) {
      NullInput.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      NoInput = std::make_unique<TInput>(NullInput.Get(), -1);
    }
    return *NoInput;
  }

 private:
  TInput* Keys = nullptr;
  TUniqueFd NullInput;
  std::unique_ptr<TInput> NoInput;
};

}  // namespace warden
