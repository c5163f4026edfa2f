#pragma once
// The callers log: every user session Warden sees on the node list (node, user, first and
// last seen, the actions seen in order, each once, at most 20), one line per finished
// session appended to "warden.log" in the BBS directory, and read back, newest first,
// for the list behind "L" on the main screen. The file is Warden's own; no BBS file
// changes. Reading takes at most the last 1 MiB, so a damaged or huge log never stops
// Warden: damaged lines are skipped.
//
// A line: first seen, last seen, node, user, then each action, separated by tabs; times
// as "YYYY-mm-dd HH:MM:SS" in local time; in the texts a tab, line end, other control
// byte or backslash is written "\xNN".
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace warden {

inline constexpr char CallersLogName[] = "warden.log";
inline constexpr std::size_t MaxLoggedActions = 20;
inline constexpr std::size_t CallersLogReadLimit = 1 << 20;
inline constexpr std::size_t CallersListSize = 500;
// A user name and an action are at most 30 and 50 bytes in the BBS's records; a line
// holding longer ones is no line Warden wrote.
inline constexpr std::size_t MaxLoggedUser = 30, MaxLoggedAction = 50;

struct CallerSession {
  int Node = 0;
  std::string User;
  std::string FirstSeen, LastSeen;  // "YYYY-mm-dd HH:MM:SS"
  std::vector<std::string> Actions;
  bool operator==(const CallerSession&) const = default;
};

// The local time as the log writes it.
std::string LogTime(std::time_t when);

// The session's line, with its line end.
std::string CallerLogLine(const CallerSession& session);
// One line (without its end) back into a session; false for a damaged one.
bool ParseCallerLogLine(std::string_view line, CallerSession& session);
// The sessions of a log's text, newest (last) first, at most `limit`. When `fromStart` is
// false the text is a tail cut from a longer file, and its first, partial line is dropped.
std::vector<CallerSession> ParseCallersLog(std::string_view text, bool fromStart,
                                           std::size_t limit = CallersListSize);

enum class LogRead { Ok, Missing, Unreadable };
// The last CallersListSize sessions of the log at `path`, from its last 1 MiB at most.
// Only a plain file is read (never a FIFO or device, which could block or never end).
LogRead ReadCallersLog(const std::string& path, std::vector<CallerSession>& sessions);
// Appends the session's line: O_APPEND, one write; never through a symbolic link, and not
// into a file with another name (a hard link) or that is no plain file.
bool AppendCallerLog(const std::string& path, const CallerSession& session);

// Follows the sessions of the node list from poll to poll.
class TCallersLog {
 public:
  explicit TCallersLog(std::string path) : Path(std::move(path)) {}

  // Node `node` is in use by `user` doing `action`, in the session `sessionId` of the
  // node list. A new id or another user ends the session seen before on the node.
  void Seen(int node, int32_t sessionId, const std::string& user, const std::string& action,
            std::time_t now);
  // The node is idle: its session, if one was seen, is finished and written.
  void Idle(int node);
  // Warden ends: every session still open is written as last seen.
  void EndAll();

  const std::string& FilePath() const { return Path; }
  // The last append failed (the directory not writable, a link in the way, a full disk).
  bool WriteFailed = false;

 private:
  struct OpenSession {
    int32_t SessionId = 0;
    CallerSession Session;
  };
  void Finish(int node);

  std::string Path;
  std::map<int, OpenSession> Open;
};

}  // namespace warden
