#pragma once
// The callers list behind "L" on the main screen: the last sessions of the callers log,
// newest first, one row each, with the arrows and pages to move and Enter to see every
// action of the highlighted one. The caller redraws its screen afterwards.
#include <string>
#include <vector>

#include "app/callers_log.h"
#include "console/input.h"
#include "console/output.h"

namespace warden {

inline constexpr int CallerRows = 21;
inline constexpr int CallerFirstLine = 3;

// The 79 characters of a session's row: node, user, first seen (to the minute), the time
// last seen, and the actions as far as they fit; the BBS's texts made safe to show.
std::string CallerRowText(const CallerSession& session, bool utf8Terminal);

class TCallersList {
 public:
  TCallersList(TOutput& console, TInput& keyboard, std::vector<CallerSession> sessions);

  void Draw();
  // One key; false when the list is to close.
  bool HandleKey(uint8_t key, uint8_t scan);
  // Runs until Escape or the end of input.
  void Run();

  int Top = 0;       // index of the session on the first row
  int Selected = 0;  // index of the highlighted session

 private:
  void ShowDetails();
  int Count() const { return static_cast<int>(Sessions.size()); }

  TOutput& Console;
  TInput& Keyboard;
  std::vector<CallerSession> Sessions;
};

// Reads the log at `path` and shows its list; a missing or empty log says "No callers
// logged yet", one that cannot be read says so.
void ShowCallersList(TOutput& console, TInput& keyboard, const std::string& path);

}  // namespace warden
