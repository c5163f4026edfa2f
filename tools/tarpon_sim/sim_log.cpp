/*
 * Writes report lines straight to a descriptor, continuing after short writes, and turns raw bytes
 * into printable quoted text. Line adds the line end but escapes nothing, so bytes that may hold
 * line ends have to pass through Quote first to stay on one line.
 */
#include "tarpon_sim/sim_log.h"

#include <unistd.h>

#include <cerrno>

namespace warden {

void TSimLog::Line(const std::string& text) const {
  std::string line = text + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody listens any more; the run goes on
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string TSimLog::Quote(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 27:
        out += "\\e";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        // Two digits each time: byte 0x9b gives 9 from the shift and b from the mask, so \x9b.
        if (c < 32 || c >= 127) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace warden
