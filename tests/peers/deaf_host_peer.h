#pragma once
// Runs the tools' deaf_host for a test: a host on 127.0.0.1 that never reads what the
// client sends, optionally flooding it with given bytes (cursor position requests, say).
//
//   test::TDeafHostPeer host("1b5b366e");   // ESC [ 6 n, over and over
//   ASSERT_TRUE(host.Ok()) << host.Problem();
//   host.Port();  host.WaitForClient(5000);
#include <string>
#include <vector>

#include "peers/port_tool_peer.h"

namespace warden::test {

class TDeafHostPeer : public TPortToolPeer {
 public:
  explicit TDeafHostPeer(const std::string& floodHex = "")
      : TPortToolPeer("deaf_host/deaf_host", floodHex.empty()
                                                 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"--flood", floodHex}) {}

  bool WaitForClient(int ms) const {
    return WaitOnPeer([&] { return Log().find("\naccepted\n") != std::string::npos; }, ms);
  }
};

}  // namespace warden::test
