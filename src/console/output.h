#pragma once
#include "console/output_linux.h"

namespace warden {

// The console class the rest of the program names; it adds nothing to the Linux one.
class TOutput : public TOutputLinux {
 public:
  using TOutputLinux::TOutputLinux;
};

}  // namespace warden
