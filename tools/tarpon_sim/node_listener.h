#pragma once
// What a node tells whoever plays its caller (the lively driver) about a chat.
#include <cstdint>
#include <string>

namespace warden {

class TSimNode;

class TNodeListener {
 public:
  virtual ~TNodeListener() = default;
  virtual void ChatStarted(TSimNode& node, int64_t nowMs) = 0;
  // The sysop finished a line (pressed Enter).
  virtual void SysopSaid(TSimNode& node, const std::string& line, int64_t nowMs) = 0;
};

}  // namespace warden
