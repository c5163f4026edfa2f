#pragma once
// Plays the callers of a lively run: people log on and off now and then with plausible
// handles, wander between the BBS's areas, type at its prompts with human delays and
// answer when the sysop chats with them. Their calls, posts, e-mails and transfers are
// counted in the BBS's history.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarpon_sim/history_log.h"
#include "tarpon_sim/node_listener.h"
#include "tarpon_sim/sim_node.h"
#include "tarpon_sim/sim_random.h"

namespace warden {

class TLivelyDriver : public TNodeListener {
 public:
  // A chat the sysop leaves silent this long is ended by the caller.
  static constexpr int64_t ChatPatienceMs = 180000;

  // One caller in this many is new to the BBS.
  static constexpr int NewUserPercent = 6;

  TLivelyDriver(std::vector<std::unique_ptr<TSimNode>>& nodes, THistoryLog& history, uint64_t seed);

  void Start(int64_t nowMs);
  void Tick(int64_t nowMs);
  int64_t NextDeadline() const;

  void ChatStarted(TSimNode& node, int64_t nowMs) override;
  void SysopSaid(TSimNode& node, const std::string& line, int64_t nowMs) override;

 private:
  enum class Stage { Idle, LoggingOn, Online, LoggingOff };
  struct Caller {
    Stage State = Stage::Idle;
    int64_t NextEvent = 0;
    int64_t LogoffAt = 0;
    int64_t LastSysopKey = 0;
    int Step = 0;
    int Replies = 0;
  };

  void Advance(TSimNode& node, Caller& caller, int64_t nowMs);
  void LogOn(TSimNode& node, Caller& caller, int64_t nowMs);
  void Wander(TSimNode& node, Caller& caller, int64_t nowMs);
  void Count(THistoryLog::Count what);
  // Plans `text` typed into the chat one key at a time from `atMs`; returns the time of
  // the last key.
  int64_t TypeLine(TSimNode& node, const std::string& text, int64_t atMs);
  std::string FreeHandle();

  std::vector<std::unique_ptr<TSimNode>>& Nodes;
  THistoryLog& History;
  std::vector<Caller> Callers;
  TSimRandom Random;
};

}  // namespace warden
