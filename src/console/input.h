#pragma once
#include "console/input_linux.h"

namespace warden {

// The keyboard class the rest of the program names; it adds nothing to the Linux one.
class TInput : public TInputLinux {
 public:
  using TInputLinux::TInputLinux;
};

}  // namespace warden
