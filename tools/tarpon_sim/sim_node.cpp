/*
 * Plays one node through its files and FIFO. Commands and planned steps go through the same public
 * methods, which change Status, write it to disk and send screens to a watcher through Emit.
 * Service takes in what the monitor wrote, queue first, then chat keys, then due steps, and serves
 * the FIFO last so that output from the same pass can leave with it. AnswerChat opens a chat and
 * LeaveChat closes it in the normal way; SignOff and Die cut it short.
 */
#include "tarpon_sim/sim_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/file_access.h"
#include "support/text_utils.h"
#include "tarpon_sim/node_screens.h"

namespace warden {

namespace {

// Ends a chat from either side. ChatType and ReadSysopKeys both cut their bytes right behind the
// first one, so nothing after it is echoed or handled.
constexpr char EndOfChat = '\xFF';
// A queue file is read whole; a runaway one is read this far and the rest dropped.
constexpr int64_t MaxQueueRecords = 4096;

std::string MessageName(uint8_t type) {
  switch (type) {
    case ChatRequest:
      return "ChatRequest";
    case ChatAnswer:
      return "ChatAnswer";
    case SnoopStart:
      return "SnoopStart";
    case SnoopEnd:
      return "SnoopEnd";
    case KickUser:
      return "KickUser";
    default:
      return "type " + IntToText(type);
  }
}

// The prefix is used as it stands, with no separator added: "/tmp/snoop" and node 3 give
// "/tmp/snoop3".
std::string PipeName(const std::string& prefix, int node) {
  return prefix.empty() ? SnoopPipeName(node) : prefix + IntToText(node);
}

// Appends in one write, so a reader sees a whole record or none of it.
bool AppendToFile(const std::string& name, const std::string& bytes) {
  // O_APPEND places each write at the current end, so nodes sharing a file do not overwrite each
  // other. O_CREAT makes a missing file but not a missing directory, which counts as failure.
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAllBytes(fd, bytes);
  ::close(fd);
  return ok;
}

}  // namespace

// The paths are copied, but the log is held by reference and has to outlive the node.
TSimNode::TSimNode(int number, const NodePaths& paths, TSimLog& log)
    : NodeNumber(number), Paths(paths), Log(log), Snoop(PipeName(paths.PipePrefix, number)) {}

bool TSimNode::NeedCaller(std::string& error) const {
  if (Online()) return true;
  error = "node " + IntToText(NodeNumber) + (Ghost ? " is dead" : " has no caller");
  return false;
}

// A failure is logged here, so callers that ignore the result still leave a trace, and the run
// goes on with the record in memory.
bool TSimNode::WriteStatus() {
  std::string name = NodeStatusFile(Paths.DataPath, NodeNumber);
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  bool ok = false;
  if (fd >= 0) {
    // The whole record at offset 0 in one write, never truncated first: a reader sees the
    // old record or the new one.
    ok = ::pwrite(fd, Status.Bytes.data(), Status.Bytes.size(), 0) ==
         static_cast<ssize_t>(Status.Bytes.size());
    ::close(fd);
  }
  if (!ok) Log.Line("error " + IntToText(NodeNumber) + " cannot write " + name);
  return ok;
}

bool TSimNode::Logon(const std::string& user, const std::string& action, std::string& error) {
  if (Online()) {
    error = "node " + IntToText(NodeNumber) + " is in use";
    return false;
  }
  if (user.empty()) {
    error = "a caller needs a name";
    return false;
  }
  // A ghost gets past the check above because Online is false for it; logging on revives the node
  // and replaces the record it left behind.
  Ghost = false;
  // Steps planned for an earlier caller must not play to this one.
  Planned.clear();
  Status = NodeStatus{};
  Status.SetActive(true);
  Status.SetUserName(user);
  Status.SetAction(action.empty() ? "Logging on" : action);
  Status.SetAvailable(true);
  Status.SetBusy(false);
  WriteStatus();
  Log.Line("logon " + IntToText(NodeNumber) + " " + TSimLog::Quote(Status.UserName()));
  return true;
}

std::string TSimNode::CurrentScreen() const {
  std::vector<WhoEntry> who;
  if (TNodeScreens::AreaOf(Status.Action()) == TNodeScreens::Area::WhoIsOn) {
    // As a node does: the other nodes' status records tell who is on them.
    for (int n = 1; n <= Paths.NodeCount; ++n) {
      NodeStatus other;
      int fd = ::open(NodeStatusFile(Paths.DataPath, n).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      bool whole = ::pread(fd, other.Bytes.data(), other.Bytes.size(), 0) == NodeStatus::Size;
      ::close(fd);
      // A ghost's record still says active, so a dead node is listed like a live one. A missing or
      // short record leaves its node out.
      if (whole && other.Active()) who.push_back({n, other.UserName(), other.Action()});
    }
  }
  return TNodeScreens::Screen(NodeNumber, Status.UserName(), Status.Action(), who);
}

bool TSimNode::SetAction(const std::string& action, std::string& error) {
  if (!NeedCaller(error)) return false;
  Status.SetAction(action);
  // Written before the screen is built: the who-is-on list reads this node's own record back from
  // disk and would otherwise show the old action.
  WriteStatus();
  Log.Line("action " + IntToText(NodeNumber) + " " + TSimLog::Quote(Status.Action()));
  // During a chat the area screen is held back; LeaveChat sends the one that is current by then.
  if (!Chatting) Emit(CurrentScreen());
  return true;
}

bool TSimNode::SetAvailable(bool on, std::string& error) {
  if (!NeedCaller(error)) return false;
  Status.SetAvailable(on);
  return WriteStatus();
}

bool TSimNode::SetBusy(bool on, std::string& error) {
  if (!NeedCaller(error)) return false;
  // AnswerChat refuses a busy caller. A value set during a chat does not outlast it, since
  // LeaveChat clears the flag.
  Status.SetBusy(on);
  return WriteStatus();
}

bool TSimNode::Logoff(std::string& error) {
  if (!NeedCaller(error)) return false;
  Emit(TNodeScreens::Goodbye(Status.UserName()));
  SignOff();
  return true;
}

// Callers send their farewell screen first, because the snoop is stopped and the user name wiped
// here.
void TSimNode::SignOff() {
  if (Chatting) {
    // Hanging up in a chat ends the monitor's side too.
    AppendUserKeys(std::string(1, EndOfChat));
    // Cleared directly instead of through LeaveChat, which would send an area screen to a caller
    // who is leaving.
    Chatting = false;
    Log.Line("chat " + IntToText(NodeNumber) + " ended by logoff");
  }
  Planned.clear();
  Snoop.Service(Now);  // let the last screen reach a reader
  StopSnoop("caller left");
  Status = NodeStatus{};
  WriteStatus();
  Log.Line("logoff " + IntToText(NodeNumber));
}

bool TSimNode::Die(std::string& error) {
  if (!NeedCaller(error)) return false;
  // Unlike SignOff, this sends no end-of-chat byte and writes no record, so on disk the caller
  // still seems to be there. From now on Service skips the queue, the chat and the plan.
  Ghost = true;
  Chatting = false;
  Planned.clear();
  StopSnoop("node died");
  Log.Line("ghost " + IntToText(NodeNumber));
  return true;
}

bool TSimNode::Show(const std::string& bytes, std::string& error) {
  if (!NeedCaller(error)) return false;
  Emit(bytes);
  return true;
}

bool TSimNode::ChatType(const std::string& bytes, std::string& error) {
  if (!Chatting) {
    error = "node " + IntToText(NodeNumber) + " is not in a chat";
    return false;
  }
  std::size_t end = bytes.find(EndOfChat);
  // The end byte itself is kept: for "ab", 255, "cd" the find gives 2, three bytes are sent and
  // "cd" is dropped.
  std::string sent = end == std::string::npos ? bytes : bytes.substr(0, end + 1);
  // Written before the echo, so on failure the watcher sees nothing and the chat stays open.
  if (!AppendUserKeys(sent)) {
    error = "cannot write " + ChatStreamFile(Paths.DataPath, SysopNode);
    return false;
  }
  Emit(TNodeScreens::ChatEcho(sent, false));
  if (end != std::string::npos) LeaveChat("user");
  return true;
}

bool TSimNode::ChatEnd(std::string& error) {
  return ChatType(std::string(1, EndOfChat), error);
}

bool TSimNode::AppendUserKeys(const std::string& bytes) {
  // The file is named after SysopNode, not this node: users' keys go to the monitor's stream,
  // while the sysop's keys arrive in the stream with this node's number.
  return AppendToFile(ChatStreamFile(Paths.DataPath, SysopNode), bytes);
}

void TSimNode::Emit(const std::string& bytes) {
  if (Snoop.Active()) Snoop.Write(bytes);
}

void TSimNode::ShowAt(int64_t dueMs, const std::string& bytes) {
  Plan(dueMs, PlanKind::Show, bytes);
}
void TSimNode::TypeAt(int64_t dueMs, const std::string& bytes) {
  Plan(dueMs, PlanKind::Type, bytes);
}
void TSimNode::ActionAt(int64_t dueMs, const std::string& action) {
  Plan(dueMs, PlanKind::Action, action);
}

void TSimNode::Plan(int64_t dueMs, PlanKind kind, const std::string& text) {
  // Keeps the queue sorted by due time, so RunPlan and NextDeadline need only look at the front.
  // With a last step due at 500, a new one for 300 is moved to 500 and runs after it.
  if (!Planned.empty()) dueMs = std::max(dueMs, Planned.back().Due);
  Planned.push_back({dueMs, kind, text});
}

void TSimNode::RunPlan(int64_t nowMs) {
  while (!Planned.empty() && Planned.front().Due <= nowMs) {
    // Taken out of the queue before it runs, because the step may change the queue: typing the end
    // byte makes LeaveChat erase the remaining Type steps.
    PlannedStep step = std::move(Planned.front());
    Planned.pop_front();
    // A step that no longer applies, such as typing after the chat has ended, is dropped without a
    // report.
    std::string ignored;
    switch (step.Kind) {
      case PlanKind::Show:
        Show(step.Text, ignored);
        break;
      case PlanKind::Type:
        ChatType(step.Text, ignored);
        break;
      case PlanKind::Action:
        SetAction(step.Text, ignored);
        break;
    }
  }
}

void TSimNode::ReadQueue(int64_t nowMs) {
  std::string name = NodeQueueFile(Paths.SystemPath, NodeNumber);
  // Looked at by name first: closing a descriptor opened for writing is a change the
  // directory watch reports, so opening an empty queue read-write would wake the loop
  // again at once, for ever.
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || st.st_size == 0) {
    PartialSince = -1;
    return;
  }
  bool whole = st.st_size % NodeMessage::Size == 0;
  // The clock starts when the odd size is first seen and is not restarted while it stays odd. Seen
  // at 5000, the queue is left alone up to 5999 and taken at 6000, the time NextDeadline reports
  // for it.
  if (!whole && PartialSince < 0) PartialSince = nowMs;
  // The monitor appends a record in one write, so a broken tail is only waited for a
  // while; then the whole records are taken and the fragment dropped.
  if (!whole && nowMs - PartialSince < PartialRecordMs) return;
  PartialSince = -1;
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<NodeMessage> messages;
  int64_t taken = 0;
  // Take records until the size stops growing, so a record appended while reading is
  // not cut away by the truncation.
  for (int round = 0; round < 4 && taken < MaxQueueRecords && ::fstat(fd, &st) == 0; ++round) {
    // The division leaves out a broken tail, so only whole records are counted.
    int64_t have = std::min<int64_t>(st.st_size / NodeMessage::Size, MaxQueueRecords);
    if (have <= taken) break;
    for (; taken < have; ++taken) {
      NodeMessage m;
      if (::pread(fd, m.Bytes.data(), m.Bytes.size(), taken * NodeMessage::Size) !=
          NodeMessage::Size)
        break;
      messages.push_back(m);
    }
  }
  if (::ftruncate(fd, 0) != 0) Log.Line("error " + IntToText(NodeNumber) + " cannot empty " + name);
  ::close(fd);
  // Handled in order once the file is emptied and closed, each message seeing the state the one
  // before left: a SnoopStart behind a KickUser is refused, as the caller is gone by then.
  for (const NodeMessage& m : messages) Receive(m, nowMs);
}

void TSimNode::Receive(const NodeMessage& message, int64_t nowMs) {
  std::string n = IntToText(NodeNumber);
  std::string line = "recv " + n + " " + MessageName(message.Type());
  if (message.FromNode() != SysopNode) line += " from " + IntToText(message.FromNode());
  Log.Line(line);
  switch (message.Type()) {
    case SnoopStart:
      if (Online())
        StartSnoop(nowMs);
      else
        Log.Line("snoop " + n + " refused");
      break;
    case SnoopEnd:
      if (Snoop.Active()) StopSnoop("ended");
      break;
    case KickUser:
      if (Online()) {
        // Has to precede SignOff, which gives the FIFO its last service and stops the snoop.
        Emit(TNodeScreens::Kicked());
        Log.Line("kick " + n);
        SignOff();
      }
      break;
    case ChatRequest:
      AnswerChat(nowMs);
      break;
    default:
      break;
  }
}

void TSimNode::StartSnoop(int64_t nowMs) {
  std::string n = IntToText(NodeNumber);
  // A SnoopStart during a running snoop keeps the FIFO and only sends the screen again.
  if (!Snoop.Active()) {
    std::string error;
    if (!Snoop.Start(nowMs, error)) {
      Log.Line("snoop " + n + " failed: " + error);
      return;
    }
    Log.Line("snoop " + n + (Snoop.MadeFifo() ? " made " : " reused ") + Snoop.Path());
  }
  // A watcher joining in gets the whole current screen first.
  if (Chatting)
    Emit(TNodeScreens::ChatOpened());
  else
    Emit(CurrentScreen());
}

void TSimNode::StopSnoop(const char* why) {
  // Makes the call harmless without a snoop, so SignOff, Die and Shutdown need not check.
  if (!Snoop.Active()) return;
  std::size_t dropped = Snoop.DroppedBytes();
  Snoop.Stop();
  std::string line = "snoop " + IntToText(NodeNumber) + " " + why;
  if (dropped > 0) line += " (" + IntToText(static_cast<int64_t>(dropped)) + " bytes dropped)";
  Log.Line(line);
}

void TSimNode::AnswerChat(int64_t nowMs) {
  std::string n = IntToText(NodeNumber);
  // A refusal is only logged; no record goes back to the monitor.
  if (!Online() || !Status.Available() || Status.Busy() || Chatting) {
    Log.Line("chat " + n + " refused");
    return;
  }
  NodeMessage answer;
  answer.SetFromNode(static_cast<uint8_t>(NodeNumber));
  answer.SetType(ChatAnswer);
  std::string record(reinterpret_cast<const char*>(answer.Bytes.data()), answer.Bytes.size());
  // The monitor makes its queue directory at start; without it nobody is listening.
  if (!AppendToFile(NodeQueueFile(Paths.SystemPath, SysopNode), record))
    Log.Line("chat " + n + " answer lost");
  Status.SetBusy(true);
  WriteStatus();
  Chatting = true;
  ChatOffset = 0;
  SysopLine.clear();
  Log.Line("chat " + n + " answered");
  Emit(TNodeScreens::ChatOpened());
  // Told last, when Chatting is set and the opening screen sent, so that a listener can type or
  // plan replies at once.
  if (Listener != nullptr) Listener->ChatStarted(*this, nowMs);
}

void TSimNode::ReadSysopKeys(int64_t nowMs) {
  int fd = ::open(ChatStreamFile(Paths.DataPath, NodeNumber).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // The monitor empties the stream when the chat screen opens: start again from 0.
    if (st.st_size < ChatOffset) ChatOffset = 0;
    // Limits one call to MaxChatRead: with 10000 bytes in the stream and an offset of 1000, 4096
    // are read, the offset becomes 5096 and the rest waits for a later call.
    std::size_t want = static_cast<std::size_t>(
        std::min<int64_t>(st.st_size - ChatOffset, static_cast<int64_t>(MaxChatRead)));
    bytes.resize(want);
    ssize_t got = want > 0 ? ::pread(fd, bytes.data(), want, ChatOffset) : 0;
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  if (bytes.empty()) return;
  ChatOffset += static_cast<int64_t>(bytes.size());

  std::string n = IntToText(NodeNumber);
  std::size_t end = bytes.find(EndOfChat);
  if (end != std::string::npos) bytes.resize(end + 1);
  Log.Line("chat " + n + " got " + TSimLog::Quote(bytes));
  Emit(TNodeScreens::ChatEcho(bytes, true));
  // SysopLine lives on between calls, so a line may arrive in pieces. The keys "hi", backspace,
  // "o", return hand "ho" to the listener. Line feeds and escapes are left out, as are characters
  // beyond MaxText, though the echo above has already shown them.
  for (char c : bytes) {
    if (c == EndOfChat) {
      LeaveChat("sysop");
      return;
    }
    if (c == '\r') {
      Log.Line("chat " + n + " said " + TSimLog::Quote(SysopLine));
      std::string line = SysopLine;
      SysopLine.clear();
      if (Listener != nullptr) Listener->SysopSaid(*this, line, nowMs);
    } else if (c == '\b') {
      if (!SysopLine.empty()) SysopLine.pop_back();
    } else if (c != '\n' && c != '\x1b' && SysopLine.size() < MaxText) {
      SysopLine += c;
    }
  }
}

void TSimNode::LeaveChat(const char* who) {
  Chatting = false;
  // Only typing depends on the chat; planned output and action changes stay, as the caller is
  // still on.
  Planned.erase(std::remove_if(Planned.begin(), Planned.end(),
                               [](const PlannedStep& s) { return s.Kind == PlanKind::Type; }),
                Planned.end());
  if (Status.Active()) {
    Status.SetBusy(false);
    WriteStatus();
  }
  Log.Line("chat " + IntToText(NodeNumber) + " ended by " + who);
  Emit(TNodeScreens::ChatClosed() + CurrentScreen());
}

void TSimNode::Service(int64_t nowMs) {
  // Kept for SignOff, which commands can reach without passing a time.
  Now = nowMs;
  if (!Ghost) {
    ReadQueue(nowMs);
    if (Chatting) ReadSysopKeys(nowMs);
    RunPlan(nowMs);
  }
  // Served for a ghost as well, outside the check above.
  switch (Snoop.Service(nowMs)) {
    case SnoopEvent::Opened:
      Log.Line("snoop " + IntToText(NodeNumber) + " open");
      break;
    case SnoopEvent::Lost:
      Log.Line("snoop " + IntToText(NodeNumber) + " lost");
      break;
    case SnoopEvent::GaveUp:
      Log.Line("snoop " + IntToText(NodeNumber) + " gave up");
      break;
    case SnoopEvent::None:
      break;
  }
}

int64_t TSimNode::NextDeadline() const {
  int64_t next = Snoop.NextDeadline();
  // Negative times mean none. With no snoop deadline, a step due at 7000 and a broken tail first
  // seen at 5200, the result is 6200.
  auto consider = [&next](int64_t t) {
    if (t >= 0 && (next < 0 || t < next)) next = t;
  };
  if (!Planned.empty()) consider(Planned.front().Due);
  if (PartialSince >= 0) consider(PartialSince + PartialRecordMs);
  return next;
}

void TSimNode::AddPollFds(std::vector<pollfd>& fds) const {
  // Nodes without a descriptor add nothing, so positions in the list do not match node numbers.
  if (int fd = Snoop.WriteFd(); fd >= 0) fds.push_back({fd, POLLOUT, 0});
}

void TSimNode::Shutdown() {
  // A ghost is not online, so its record stays active on disk after the run.
  if (Online()) {
    Emit(TNodeScreens::Goodbye(Status.UserName()));
    SignOff();
  }
  StopSnoop("shut down");
}

}  // namespace warden
