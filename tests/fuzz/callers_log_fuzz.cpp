// The callers log as whatever may be in the file: any bytes, read as a whole file and as a
// tail cut from a longer one. Every session taken from it must be one a line can carry,
// and must come back the same when written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/callers_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace warden;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool fromStart : {true, false}) {
    const auto sessions = ParseCallersLog(text, fromStart, 50);
    if (sessions.size() > 50) std::abort();
    for (const CallerSession& s : sessions) {
      if (s.Node < 1 || s.Node > 255 || s.User.size() > MaxLoggedUser ||
          s.Actions.size() > MaxLoggedActions)
        std::abort();
      const std::string line = CallerLogLine(s);
      if (line.find('\n') != line.size() - 1) std::abort();
      CallerSession back;
      if (!ParseCallerLogLine(std::string_view(line).substr(0, line.size() - 1), back) ||
          !(back == s))
        std::abort();
    }
  }
  return 0;
}
