#pragma once
// The line-based control channel of a scripted run: standard input, or a FIFO that stays
// open across writers. Lines are split into words; a word in double quotes may hold
// blanks and the escapes \e \r \n \t \b \\ \" \xHH.
#include <string>
#include <vector>

#include "support/unique_fd.h"

namespace warden {

class TControlChannel {
 public:
  // Longest line accepted; a longer one is reported and skipped.
  static constexpr std::size_t MaxLine = 4096;

  TControlChannel() = default;
  ~TControlChannel();
  TControlChannel(const TControlChannel&) = delete;
  TControlChannel& operator=(const TControlChannel&) = delete;

  // Standard input when `path` is empty or "-"; else the FIFO at path, created when absent
  // (and then removed again at the end).
  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  int Fd() const { return Descriptor >= 0 ? Descriptor : -1; }
  bool AtEnd() const { return Ended; }
  // Reads what is there and appends every complete line; lines over MaxLine come back
  // as a single "\x01" marker line.
  void ReadLines(std::vector<std::string>& lines);

  // Splits one line; false with `error` set on a bad quote or escape.
  static bool SplitWords(const std::string& line, std::vector<std::string>& words,
                         std::string& error);

  static constexpr const char* TooLong = "\x01";

 private:
  TUniqueFd Owned;
  int Descriptor = -1;
  bool Ended = false;
  bool Skipping = false;
  std::string CreatedFifo;
  std::string Partial;
};

}  // namespace warden
