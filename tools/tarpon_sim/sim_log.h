#pragma once
// The simulator's report: one line per event on a descriptor (standard output by
// default), written whole so a reader never sees half a line.
#include <string>

namespace warden {

class TSimLog {
 public:
  explicit TSimLog(int fd = 1) : Fd(fd) {}

  void Line(const std::string& text) const;
  // The bytes in double quotes, with \e, \r, \n, \t, \\, \" and \xHH for the rest of the
  // control and 8-bit bytes: the form the control channel accepts back.
  static std::string Quote(const std::string& bytes);

 private:
  int Fd;
};

}  // namespace warden
