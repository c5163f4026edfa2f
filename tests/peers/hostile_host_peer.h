#pragma once
// Runs tools/hostile_host for a test: one scenario of a telnet host that floods, stalls or
// lies, on 127.0.0.1 at a port it picked. Use:
//
//   test::THostileHostPeer host("flood");
//   ASSERT_TRUE(host.Ok()) << host.Problem();
//   ... call 127.0.0.1 at host.Port() ...
//   EXPECT_FALSE(host.LineStarting("sent ", 5000).empty());
#include <string>
#include <vector>

#include "peers/port_tool_peer.h"

namespace warden::test {

class THostileHostPeer : public TPortToolPeer {
 public:
  explicit THostileHostPeer(const std::string& scenario, std::vector<std::string> extra = {})
      : TPortToolPeer("hostile_host/hostile_host", WithScenario(scenario, std::move(extra))) {}

 private:
  static std::vector<std::string> WithScenario(const std::string& scenario,
                                               std::vector<std::string> extra) {
    extra.insert(extra.begin(), scenario);
    return extra;
  }
};

}  // namespace warden::test
