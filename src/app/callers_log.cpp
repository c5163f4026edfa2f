#include "app/callers_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/file_access.h"
#include "support/unique_fd.h"

namespace warden {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 32 || b == 127 || c == '\\') {
      out += "\\x";
      out += HexDigits[b >> 4];
      out += HexDigits[b & 15];
    } else {
      out += c;
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::size_t limit, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (static_cast<uint8_t>(c) < 32 || c == 127) return false;
    if (c == '\\') {
      if (i + 3 >= field.size() || field[i + 1] != 'x') return false;
      const int hi = HexValue(field[i + 2]), lo = HexValue(field[i + 3]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 3;
    }
    out += c;
    if (out.size() > limit) return false;
  }
  return true;
}

// "YYYY-mm-dd HH:MM:SS" with digits where digits belong.
bool IsLogTime(std::string_view text) {
  constexpr std::string_view Shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != Shape.size()) return false;
  for (std::size_t i = 0; i < Shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (Shape[i] == 'd' ? !digit : text[i] != Shape[i]) return false;
  }
  return true;
}

// At most `most` + 1 fields: a line of a million tabs is damaged after the first few.
std::vector<std::string_view> SplitTabs(std::string_view line, std::size_t most) {
  std::vector<std::string_view> fields;
  while (fields.size() <= most) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

}  // namespace

std::string LogTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return "0000-00-00 00:00:00";
  return text;
}

std::string CallerLogLine(const CallerSession& session) {
  std::string line =
      session.FirstSeen + "\t" + session.LastSeen + "\t" + std::to_string(session.Node) + "\t";
  AppendEscaped(line, session.User);
  for (const std::string& action : session.Actions) {
    line += '\t';
    AppendEscaped(line, action);
  }
  line += '\n';
  return line;
}

bool ParseCallerLogLine(std::string_view line, CallerSession& session) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> fields = SplitTabs(line, 4 + MaxLoggedActions);
  if (fields.size() < 4 || fields.size() > 4 + MaxLoggedActions) return false;
  if (!IsLogTime(fields[0]) || !IsLogTime(fields[1])) return false;
  const std::string_view node = fields[2];
  if (node.empty() || node.size() > 3 || node.find_first_not_of("0123456789") != node.npos)
    return false;
  CallerSession parsed;
  parsed.FirstSeen = std::string(fields[0]);
  parsed.LastSeen = std::string(fields[1]);
  parsed.Node = std::stoi(std::string(node));
  if (parsed.Node < 1 || parsed.Node > 255) return false;
  if (!Unescape(fields[3], MaxLoggedUser, parsed.User)) return false;
  for (std::size_t i = 4; i < fields.size(); ++i) {
    std::string action;
    if (!Unescape(fields[i], MaxLoggedAction, action)) return false;
    parsed.Actions.push_back(std::move(action));
  }
  session = std::move(parsed);
  return true;
}

std::vector<CallerSession> ParseCallersLog(std::string_view text, bool fromStart,
                                           std::size_t limit) {
  if (!fromStart) {
    const std::size_t end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // From the end backwards: the newest lines are wanted, and only `limit` of them.
  std::vector<CallerSession> sessions;
  std::size_t stop = text.size();
  while (stop > 0 && sessions.size() < limit) {
    // A line without its end (the last one being written) counts as it stands.
    const std::size_t lastEnd = text[stop - 1] == '\n' ? stop - 1 : stop;
    const std::size_t start = lastEnd == 0 ? 0 : text.rfind('\n', lastEnd - 1);
    const std::size_t from = start == std::string_view::npos || lastEnd == 0 ? 0 : start + 1;
    CallerSession session;
    if (ParseCallerLogLine(text.substr(from, lastEnd - from), session))
      sessions.push_back(std::move(session));
    stop = from;
  }
  return sessions;
}

LogRead ReadCallersLog(const std::string& path, std::vector<CallerSession>& sessions) {
  sessions.clear();
  // Non-blocking: a FIFO planted under the name must not hang the main screen.
  const TUniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.IsOpen()) return errno == ENOENT ? LogRead::Missing : LogRead::Unreadable;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return LogRead::Unreadable;
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  const std::size_t from = size > CallersLogReadLimit ? size - CallersLogReadLimit : 0;
  std::string text(size - from, '\0');
  std::size_t got = 0;
  if (SystemSeek(fd.Get(), static_cast<int64_t>(from)) != StatusOk ||
      SystemRead(fd.Get(), text.data(), text.size(), got) != StatusOk)
    return LogRead::Unreadable;
  text.resize(got);
  sessions = ParseCallersLog(text, from == 0);
  return LogRead::Ok;
}

bool AppendCallerLog(const std::string& path, const CallerSession& session) {
  const TUniqueFd fd(
      ::open(path.c_str(),
             O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.IsOpen()) return false;
  struct stat st {};
  // A second name for the file would let whoever made it have Warden append to any file
  // its account may write.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  // A log cut off in the middle of a line (a crash, a full disk) would glue this line to
  // the broken one: it starts on a line of its own.
  std::string line = CallerLogLine(session);
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
    line.insert(0, 1, '\n');
  // One write: appends from another Warden on the same BBS never land inside this line.
  return WriteAllBytes(fd.Get(), line);
}

void TCallersLog::Seen(int node, int32_t sessionId, const std::string& user,
                       const std::string& action, std::time_t now) {
  auto it = Open.find(node);
  const std::string name = user.substr(0, MaxLoggedUser);
  if (it != Open.end() && (it->second.SessionId != sessionId || it->second.Session.User != name)) {
    Finish(node);
    it = Open.end();
  }
  if (it == Open.end()) {
    OpenSession fresh;
    fresh.SessionId = sessionId;
    fresh.Session.Node = node;
    fresh.Session.User = name;
    fresh.Session.FirstSeen = LogTime(now);
    it = Open.emplace(node, std::move(fresh)).first;
  }
  CallerSession& session = it->second.Session;
  session.LastSeen = LogTime(now);
  const std::string shown = action.substr(0, MaxLoggedAction);
  if (session.Actions.size() < MaxLoggedActions &&
      std::find(session.Actions.begin(), session.Actions.end(), shown) == session.Actions.end())
    session.Actions.push_back(shown);
}

void TCallersLog::Idle(int node) {
  if (Open.count(node) != 0) Finish(node);
}

void TCallersLog::EndAll() {
  while (!Open.empty()) Finish(Open.begin()->first);
}

void TCallersLog::Finish(int node) {
  const auto it = Open.find(node);
  if (it == Open.end()) return;
  WriteFailed = !AppendCallerLog(Path, it->second.Session);
  Open.erase(it);
}

}  // namespace warden
