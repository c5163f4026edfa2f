// Auto-snoop on a BBS with several callers, and chats that a busy queue or a user's
// stream that never pauses must not hold up.
//
// The snoop FIFOs /tmp/tarpon_<n> belong to the whole machine: nodes 96 to 99 are used by
// no other test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bbs/records.h"
#include "bbs_fixture.h"
#include "sim_run.h"
#include "support/file_access.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::TSimRun;
using test::TTempDir;
using test::TTmuxSession;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A refresh every 5 seconds: two of them pass within this.
constexpr int TwoRefreshesMs = 11000;

TEST(MonitorSessionsE2E, AutoSnoopWatchesEachSessionOnce) {
  TTempDir dir;
  TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 99, 2, "[General]\nautosnoop=1\n"));
  ASSERT_TRUE(bbs.Do("logon 97 Ann"));
  ASSERT_TRUE(bbs.Do("logon 98 Ben"));
  TTmuxSession session(bbs.Root);
  ASSERT_TRUE(session.Start()) << session.Error();

  // Both callers in turn, the second right after the first ends.
  for (const char* who : {"97 Ann", "98 Ben"}) {
    const std::string node = std::string(who).substr(0, 2), name = std::string(who).substr(3);
    ASSERT_TRUE(bbs.Saw("recv " + node + " SnoopStart", TwoRefreshesMs)) << bbs.Log();
    ASSERT_TRUE(session.WaitForText(" User " + name)) << session.Screen();
    ASSERT_TRUE(session.SendKeys({"Escape"}));
    ASSERT_TRUE(bbs.Saw("recv " + node + " SnoopEnd")) << bbs.Log();
  }
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
  // The following refreshes leave both sessions alone: the main screen stays.
  bbs.Listen(TwoRefreshesMs);
  EXPECT_EQ(bbs.Count("recv 97 SnoopStart"), 1) << bbs.Log();
  EXPECT_EQ(bbs.Count("recv 98 SnoopStart"), 1) << bbs.Log();
  EXPECT_NE(session.Screen().find("ARROWS/Select"), std::string::npos) << session.Screen();

  // A third caller is watched at the next refresh.
  ASSERT_TRUE(bbs.Do("logon 99 Cid"));
  ASSERT_TRUE(bbs.Saw("recv 99 SnoopStart", TwoRefreshesMs)) << bbs.Log();
  ASSERT_TRUE(session.WaitForText(" User Cid")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(bbs.Saw("recv 99 SnoopEnd")) << bbs.Log();

  // A node that never opens its pipe (it died with its caller on) is tried once.
  ASSERT_TRUE(bbs.Do("logon 96 Gus"));
  ASSERT_TRUE(bbs.Do("ghost 96"));
  ASSERT_TRUE(session.WaitForText("Unable to establish a session", TwoRefreshesMs + 7000))
      << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Enter"}));
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
  bbs.Listen(TwoRefreshesMs);
  EXPECT_EQ(session.Screen().find("Requesting snoop session"), std::string::npos)
      << session.Screen();
  // Every attempt leaves its SnoopStart in the dead node's queue.
  const auto queued = test::ReadFileBytes(NodeQueueFile(bbs.Root, 96));
  EXPECT_EQ(queued.size(), NodeMessage::Size) << "tries of the dead node's session";
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
}

// Opens a chat with the last node's caller, who the simulator answers for.
void OpenChat(TSimRun& bbs, TTmuxSession& session, int node) {
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"End", "Enter"}));
  ASSERT_TRUE(session.WaitForText("S Snoop")) << session.Screen();
  ASSERT_TRUE(session.Type("C"));
  ASSERT_TRUE(bbs.Saw("chat " + std::to_string(node) + " answered")) << bbs.Log();
  ASSERT_TRUE(session.WaitForText("Chat mode engaged")) << session.Screen();
}

TEST(MonitorSessionsE2E, EscapeEndsAChatWhoseUserNeverPauses) {
  TTempDir dir;
  TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 5, 2));
  ASSERT_TRUE(bbs.Do("logon 5 Flo"));
  TTmuxSession session(bbs.Root);
  ASSERT_NO_FATAL_FAILURE(OpenChat(bbs, session, 5));

  // The user's side: a megabyte a second, without a pause, until the test ends.
  std::atomic<bool> stop{false};
  const std::string stream = ChatStreamFile(bbs.Data(), SysopNode);
  std::thread feeder([&] {
    const int fd = open(stream.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::string chunk;
    while (chunk.size() < 10000) chunk += "the quick brown fox jumps over the lazy dog\r";
    chunk.resize(10000);
    for (auto next = Clock::now(); fd >= 0 && !stop; next += std::chrono::milliseconds(10)) {
      if (write(fd, chunk.data(), chunk.size()) < 0) break;
      std::this_thread::sleep_until(next);
    }
    if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto pressed = Clock::now();
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  const bool ended = bbs.Saw("chat 5 ended by sysop", 5000);
  const double ms = MsSince(pressed);
  stop = true;
  feeder.join();
  EXPECT_TRUE(ended) << bbs.Log();
  EXPECT_LT(ms, 500.0) << "Escape took " << ms << " ms to end the chat";
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
}

TEST(MonitorSessionsE2E, TheAnswerIsSeenBehindThousandsOfOtherRecords) {
  TTempDir dir;
  TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 6, 2));
  ASSERT_TRUE(bbs.Do("logon 6 Gil"));
  TTmuxSession session(bbs.Root);
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
  // Warden has made its queue directory; 10,000 records nobody asked for wait there.
  std::vector<uint8_t> queue;
  NodeMessage other;
  other.SetFromNode(1);
  other.SetType(7);
  for (int i = 0; i < 10000; ++i) queue.insert(queue.end(), other.Bytes.begin(), other.Bytes.end());
  ASSERT_TRUE(test::WriteFileBytes(NodeQueueFile(bbs.Root, SysopNode), queue));

  ASSERT_TRUE(session.SendKeys({"End", "Enter"}));
  ASSERT_TRUE(session.WaitForText("S Snoop")) << session.Screen();
  ASSERT_TRUE(session.Type("C"));
  ASSERT_TRUE(bbs.Saw("chat 6 answered")) << bbs.Log();
  const auto answered = Clock::now();
  ASSERT_TRUE(session.WaitForText("Chat mode engaged", 12000)) << session.Screen();
  const double ms = MsSince(answered);
  EXPECT_LT(ms, 2000.0) << "the chat opened " << ms << " ms after the answer";
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(bbs.Saw("chat 6 ended by sysop")) << bbs.Log();
}

}  // namespace
}  // namespace warden
