#pragma once
// What a BBS node does with one caller who dialled in over telnet: the banner and the
// name and password prompts, the logging-on screen, the main menu and its areas
// (messages, a file list with downloads and uploads, a door game, bulletins, mail, who is
// online), and the goodbye. Fed the caller's data bytes (telnet already taken off) and
// the time; what the caller is to see collects in the output. Keys typed while the BBS
// is busy showing something wait their turn, as a BBS's type-ahead does. A download or
// upload in the file area is asked of the BBS (TakeTransfer), which runs the protocol
// and says when it is over; meanwhile the session takes no keys.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarpon_sim/node_screens.h"

namespace warden {

class TCallerSession {
 public:
  // The status record's name field holds 30 characters; a BBS password field 20.
  static constexpr std::size_t MaxName = 30;
  static constexpr std::size_t MaxPassword = 20;
  // Type-ahead kept while the BBS is busy; keys beyond it are dropped.
  static constexpr std::size_t MaxTypeAhead = 256;
  // An escape sequence longer than this is not a key; the rest is taken as typed.
  static constexpr std::size_t MaxEscape = 16;
  static constexpr int64_t IdleLimitMs = 10 * 60 * 1000;
  static constexpr int64_t LogonPauseMs = 1200;

  enum class TransferKind { None, Download, Upload };

  using WhoSource = std::function<std::vector<WhoEntry>()>;

  TCallerSession(int node, WhoSource who) : Node(node), Who(std::move(who)) {}

  // The banner and the name prompt.
  void Start(int64_t nowMs);
  // The caller's data bytes.
  void Receive(const std::string& data, int64_t nowMs);
  // Shows what is due and ends a call left idle too long.
  void Service(int64_t nowMs);
  // When Service next has something to do; -1 once the call is over.
  int64_t NextDeadline() const;

  // Takes what the caller is to see.
  std::string TakeOutput() { return std::exchange(Output, std::string()); }
  // Takes the report lines of what happened ("logon N "NAME"", "logoff N").
  std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }
  // What the caller asked to have sent or to send, once; the BBS then runs it and calls
  // TransferStarted (with what it sends or where uploads go) or TransferEnded.
  TransferKind TakeTransfer() { return std::exchange(Requested, TransferKind::None); }
  void TransferStarted(const std::string& what);
  // The transfer is over: the result line, then the file area's prompt again.
  void TransferEnded(const std::string& result, bool ok, int64_t nowMs);
  bool InTransfer() const { return Now == Stage::Transfer; }

  // The BBS has said goodbye: send what is left and hang up.
  bool Finished() const { return Now == Stage::Ended; }

  bool LoggedOn() const { return LoggedOnFlag; }
  const std::string& UserName() const { return Name; }
  const std::string& Action() const { return ActionText; }
  int NodeNumber() const { return Node; }
  // Whether typed characters are echoed (the caller may refuse the BBS's echo).
  void SetEcho(bool on) { Echo = on; }

 private:
  enum class Stage { AskName, AskPassword, Menu, Messages, Files, Transfer, Doors, Reading, Ended };
  enum class KeyState { Plain, AfterCr, Escape, EscapeBody };
  struct Step {
    int64_t At;
    std::string Bytes;
  };

  void Decode(char c, int64_t nowMs);
  void Key(char c, int64_t nowMs);
  void LineKey(char c, std::string& line, std::size_t room, bool secret, int64_t nowMs);
  void MenuKey(char c, int64_t nowMs);
  void AreaKey(char c, int64_t nowMs);
  void Enter(const std::string& action, char key);
  void ShowMenu();
  void End(const std::string& bytes);
  void Show(const std::string& bytes) { Output += bytes; }
  void Plan(int64_t atMs, const std::string& bytes) { Planned.push_back({atMs, bytes}); }
  void RunTypeAhead(int64_t nowMs);

  int Node;
  WhoSource Who;
  Stage Now = Stage::AskName;
  KeyState Keys = KeyState::Plain;
  std::size_t EscapeLength = 0;
  bool Echo = true;
  bool LoggedOnFlag = false;
  std::string Name, Password, ActionText = "Logging on";
  std::string Output;
  std::vector<std::string> Events;
  std::deque<Step> Planned;
  std::string TypeAhead;
  int64_t LastKeyMs = 0;
  int ActivityStep = 0;
  TransferKind Requested = TransferKind::None;
};

}  // namespace warden
