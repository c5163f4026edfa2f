#pragma once
// The BBS's side of "history.dat": each call and each post, e-mail, download and upload
// is counted in the record of its day, the last one of the file, which is started when
// the first thing of a new day happens.
#include <cstdint>
#include <string>

namespace warden {

class THistoryLog {
 public:
  enum class Count { Call, NewUser, MsgPost, Email, Download, Upload };

  explicit THistoryLog(std::string fileName) : FileName(std::move(fileName)) {}

  // Adds one to `what` in the day of `now` (a packed date and time, which the record then
  // carries); a call also counts in its hour. Counts stop at their largest value.
  [[nodiscard]] bool Add(Count what, uint32_t now);

 private:
  std::string FileName;
};

}  // namespace warden
