#pragma once
// One BBS node: its caller's status record, its message queue, its snoop FIFO and its
// side of a sysop chat. The node writes only what a node of the BBS writes: its own
// status record "chat<n>.dat", ChatAnswer records in the monitor's queue, the user's
// chat stream "userchat.255" and its snoop FIFO. It never writes the monitor's record.
//
// Logging off keeps the status record and writes it with Active 0, as a node process
// that stays up between callers does; only a node that dies (a ghost) leaves Active 1.
#include <poll.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bbs/records.h"
#include "tarpon_sim/node_listener.h"
#include "tarpon_sim/sim_log.h"
#include "tarpon_sim/snoop_writer.h"

namespace warden {

struct NodePaths {
  std::string SystemPath;
  std::string DataPath;
  std::string PipePrefix;
  int NodeCount = 0;
};

class TSimNode {
 public:
  static constexpr std::size_t MaxChatRead = 4096;
  // A queue whose size stays off a whole number of records this long is taken as it is.
  static constexpr int64_t PartialRecordMs = 1000;

  TSimNode(int number, const NodePaths& paths, TSimLog& log);

  int Number() const { return NodeNumber; }
  bool Online() const { return Status.Active() && !Ghost; }
  bool Ghosted() const { return Ghost; }
  bool InChat() const { return Chatting; }
  bool Snooping() const { return Snoop.Active(); }
  std::string UserName() const { return Status.UserName(); }
  std::string Action() const { return Status.Action(); }
  void SetListener(TNodeListener* listener) { Listener = listener; }

  // What the caller does. Each returns false with `error` when it does not apply.
  bool Logon(const std::string& user, const std::string& action, std::string& error);
  bool SetAction(const std::string& action, std::string& error);
  bool SetAvailable(bool on, std::string& error);
  bool SetBusy(bool on, std::string& error);
  bool Logoff(std::string& error);
  // The node process dies: its status record stays as it is, its queue is no longer read.
  bool Die(std::string& error);
  // Output to the caller's screen (copied into the snoop FIFO while a snoop runs).
  bool Show(const std::string& bytes, std::string& error);
  // The caller types in the chat.
  bool ChatType(const std::string& bytes, std::string& error);
  // The caller leaves the chat (the byte 255 goes to the monitor).
  bool ChatEnd(std::string& error);

  // Output, chat keys and action changes to happen later, in order.
  void ShowAt(int64_t dueMs, const std::string& bytes);
  void TypeAt(int64_t dueMs, const std::string& bytes);
  void ActionAt(int64_t dueMs, const std::string& action);
  bool HasPlannedOutput() const { return !Planned.empty(); }

  // Looks at the queue, the sysop's chat stream, the snoop FIFO and the plan.
  void Service(int64_t nowMs);
  // Earliest time Service has something to do without a file or descriptor event; -1 for
  // none.
  int64_t NextDeadline() const;
  void AddPollFds(std::vector<pollfd>& fds) const;
  // The end of the run: a caller still on is logged off, the FIFO removed.
  void Shutdown();

 private:
  enum class PlanKind { Show, Type, Action };
  struct PlannedStep {
    int64_t Due;
    PlanKind Kind;
    std::string Text;
  };

  bool NeedCaller(std::string& error) const;
  // The screen of the caller's present area, as a watcher joining in sees it.
  std::string CurrentScreen() const;
  bool WriteStatus();
  void ReadQueue(int64_t nowMs);
  void Receive(const NodeMessage& message, int64_t nowMs);
  void StartSnoop(int64_t nowMs);
  void StopSnoop(const char* why);
  void AnswerChat(int64_t nowMs);
  void ReadSysopKeys(int64_t nowMs);
  void LeaveChat(const char* who);
  bool AppendUserKeys(const std::string& bytes);
  void Emit(const std::string& bytes);
  void RunPlan(int64_t nowMs);
  void Plan(int64_t dueMs, PlanKind kind, const std::string& text);
  void SignOff();

  int NodeNumber;
  NodePaths Paths;
  TSimLog& Log;
  TNodeListener* Listener = nullptr;
  NodeStatus Status;
  bool Ghost = false;
  bool Chatting = false;
  int64_t ChatOffset = 0;
  std::string SysopLine;
  int64_t PartialSince = -1;
  int64_t Now = 0;
  TSnoopWriter Snoop;
  std::deque<PlannedStep> Planned;
};

}  // namespace warden
