#pragma once
// TReplyLink: where the emulator sends its answers to the host's queries (the cursor
// position report) during a session. A host may flood such queries and read nothing: each
// answer then joins the session's send queue only while that queue is empty, that is,
// while the host takes what it is sent, and is dropped otherwise, so that answers never
// fill the queue the sysop's keys need, nor wait for the host.
#include <string>

#include "net/socket_base.h"

namespace warden {

class TReplyLink : public TSocketBase {
 public:
  explicit TReplyLink(TSocketBase& host) : TSocketBase(1, 256), Host(host) {}

  void FlushBuffer() override {
    if (OutCount > 0 && Host.PendingOutput() == 0)
      (void)Host.OfferOutput(std::string(reinterpret_cast<const char*>(OutBuf.get()),
                                         static_cast<std::size_t>(OutCount)));
    OutCount = 0;
  }

 private:
  TSocketBase& Host;
};

}  // namespace warden
