// The real program on a BBS machine where rights matter: run by an account that may read
// the BBS but not write it, by root among links the BBS's account planted, and beside a
// snoop pipe another user made. Each test that needs accounts makes them (as root) and is
// skipped with a message otherwise.
//
// The snoop FIFOs /tmp/tarpon_<n> belong to the whole machine: the node numbers here
// (91 and up) are used by no other test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bbs/records.h"
#include "bbs_fixture.h"
#include "file_text.h"
#include "sim_run.h"
#include "support/file_access.h"
#include "temp_dir.h"
#include "test_accounts.h"
#include "tmux_session.h"
#include "tools/sim_fixture.h"

namespace warden {
namespace {

using test::TAccount;
using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;
using Clock = std::chrono::steady_clock;

// A refresh is due every 5 seconds; one is seen within this.
constexpr int RefreshMs = 7000;

#define NEED_ACCOUNT(name, account)        \
  TAccount account;                        \
  if (!test::EnsureAccount(name, account)) \
    GTEST_SKIP() << "needs root to make and use the unprivileged account " << name;

// The temporary directory made reachable for other accounts (it starts as 0700).
void OpenToAll(const TTempDir& dir) {
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
}

void WriteStatus(const std::string& dataPath, int node, bool active, const std::string& user,
                 const std::string& action) {
  NodeStatus status;
  status.SetActive(active);
  status.SetUserName(user);
  status.SetAction(action);
  status.SetAvailable(true);
  ASSERT_TRUE(
      test::WriteFileBytes(NodeStatusFile(dataPath, node), status.Bytes.data(), NodeStatus::Size));
}

using test::TSimRun;

std::vector<std::string> Lines(TTmuxSession& session, int from, int to) {
  std::vector<std::string> lines;
  for (int y = from; y <= to; ++y) lines.push_back(session.Line(y));
  return lines;
}

bool WaitForLine(TTmuxSession& session, int y, const std::string& text, int timeoutMs) {
  return test::WaitFor([&] { return session.Line(y).find(text) != std::string::npos; }, timeoutMs);
}

TEST(MonitorRightsE2E, AnAccountThatMayOnlyReadSeesWhatRootSees) {
  NEED_ACCOUNT(test::ReaderAccount, reader);
  TTempDir dir;
  OpenToAll(dir);
  TSimRun bbs;
  ASSERT_TRUE(bbs.Start(dir, 3));
  ASSERT_TRUE(bbs.Do("logon 1 Alice"));
  ASSERT_TRUE(bbs.Do("logon 3 Carol"));
  ASSERT_TRUE(bbs.Do("action 3 \"Reading mail\""));

  TTmuxSession root(bbs.Root);
  TmuxOptions options;
  options.Dir = bbs.Root;
  TTmuxSession asReader(test::AsAccount(reader, options));
  ASSERT_TRUE(root.Start()) << root.Error();
  ASSERT_TRUE(asReader.Start()) << asReader.Error();
  for (TTmuxSession* s : {&root, &asReader}) {
    ASSERT_TRUE(s->WaitForText("Alice")) << s->Screen();
    ASSERT_TRUE(s->WaitForText("Reading mail")) << s->Screen();
  }
  EXPECT_EQ(Lines(asReader, 11, 13), Lines(root, 11, 13)) << asReader.Screen();
  EXPECT_EQ(Lines(asReader, 18, 24), Lines(root, 18, 24)) << asReader.Screen();
  EXPECT_EQ(root.Line(18).find("     0            0"), std::string::npos)
      << "the history holds calls: " << root.Line(18);

  // Node 1's record turns unreadable for the reader: its row says so, and the others go
  // on being refreshed.
  ASSERT_EQ(chmod((bbs.Data() + "chat1.dat").c_str(), 0600), 0);
  ASSERT_TRUE(bbs.Do("logon 2 Bob"));
  EXPECT_TRUE(WaitForLine(asReader, 11, "Status file unreadable", RefreshMs)) << asReader.Screen();
  EXPECT_TRUE(WaitForLine(asReader, 12, "Bob", RefreshMs)) << asReader.Screen();
  EXPECT_EQ(asReader.Line(11).find("Waiting"), std::string::npos) << asReader.Line(11);
  EXPECT_TRUE(WaitForLine(root, 12, "Bob", RefreshMs)) << root.Screen();
  for (TTmuxSession* s : {&root, &asReader}) {
    ASSERT_TRUE(s->SendKeys({"Escape"}));
    ASSERT_TRUE(s->WaitForExit()) << s->Screen();
    EXPECT_EQ(s->ExitCode(), 0);
  }
}

TEST(MonitorRightsE2E, AHistoryThatCannotBeReadIsSaidSo) {
  NEED_ACCOUNT(test::ReaderAccount, reader);
  TTempDir dir;
  OpenToAll(dir);
  ASSERT_EQ(simtest::RunSim({"create", dir / "bbs", "--nodes", "2", "--history-days", "30"}), 0);
  ASSERT_EQ(chmod((dir / "bbs/data/history.dat").c_str(), 0600), 0);
  TmuxOptions options;
  options.Dir = dir / "bbs";
  TTmuxSession session(test::AsAccount(reader, options));
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
  EXPECT_TRUE(session.WaitForText("Unable to read history.dat")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
}

// Times of the successful opens of the watched names, as inotify reports them.
class TOpenWatch {
 public:
  explicit TOpenWatch(const std::string& dir) {
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Fd >= 0) inotify_add_watch(Fd, dir.c_str(), IN_OPEN);
    Reader = std::thread([this] { Loop(); });
  }
  ~TOpenWatch() {
    Stop = true;
    Reader.join();
    if (Fd >= 0) close(Fd);
  }
  // Pairs (time of an open of `first`, time of the next open of `second`).
  std::vector<double> GapsMs(const std::string& first, const std::string& second) {
    std::lock_guard<std::mutex> hold(Lock);
    std::vector<double> gaps;
    for (std::size_t i = 0; i < Seen.size(); ++i) {
      if (Seen[i].first != first) continue;
      for (std::size_t j = i + 1; j < Seen.size(); ++j)
        if (Seen[j].first == second) {
          gaps.push_back(
              std::chrono::duration<double, std::milli>(Seen[j].second - Seen[i].second).count());
          break;
        }
    }
    return gaps;
  }

 private:
  void Loop() {
    alignas(inotify_event) char buffer[4096];
    while (!Stop) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const auto now = Clock::now();
      const ssize_t n = read(Fd, buffer, sizeof buffer);
      std::lock_guard<std::mutex> hold(Lock);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) Seen.emplace_back(event->name, now);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int Fd = -1;
  std::atomic<bool> Stop{false};
  std::mutex Lock;
  std::vector<std::pair<std::string, Clock::time_point>> Seen;
  std::thread Reader;
};

TEST(MonitorRightsE2E, PermissionErrorsCostTheRefreshNoWaiting) {
  NEED_ACCOUNT(test::ReaderAccount, reader);
  TTempDir dir;
  OpenToAll(dir);
  test::BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = 8;
  ASSERT_TRUE(MakePath(dir / "data"));
  ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
  for (int node = 1; node <= 8; ++node) {
    WriteStatus(setup.DataPath, node, true, "User" + std::to_string(node), "Main menu");
    // Nodes 2 to 7 the reader may not read: each used to cost 30 retries 100 ms apart.
    if (node >= 2 && node <= 7) {
      ASSERT_EQ(chmod(NodeStatusFile(setup.DataPath, node).c_str(), 0600), 0);
    }
  }
  TOpenWatch watch(setup.DataPath);
  TmuxOptions options;
  options.Dir = dir.Path();
  TTmuxSession session(test::AsAccount(reader, options));
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("User1")) << session.Screen();
  EXPECT_TRUE(session.WaitForText("Status file unreadable")) << session.Screen();
  // The start's poll and at least one timed refresh after it.
  std::vector<double> gaps;
  for (int waited = 0; gaps.size() < 2 && waited < 2 * RefreshMs; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gaps = watch.GapsMs("chat1.dat", "chat8.dat");
  }
  ASSERT_GE(gaps.size(), 2u) << session.Screen();
  for (double ms : gaps) EXPECT_LT(ms, 100.0) << "a refresh of 8 nodes took " << ms << " ms";
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
}

// Links the BBS's account could plant where Warden writes, each pointing at a file of
// another account or at a name that does not exist.
TEST(MonitorRightsE2E, PlantedLinksAreNeverWrittenThrough) {
  NEED_ACCOUNT(test::BbsAccount, bbsOwner);
  NEED_ACCOUNT(test::OtherAccount, other);
  constexpr int Node = 2;
  for (bool filesFirst : {true, false}) {
    SCOPED_TRACE(filesFirst ? "links to files first" : "links to missing names first");
    TTempDir dir, targets;
    OpenToAll(targets);
    test::BbsSetup setup;
    setup.SystemPath = dir.Slash();
    setup.DataPath = dir / "data/";
    setup.NodeCount = Node;
    for (const char* sub : {"data", "temp2", "temp255"}) ASSERT_TRUE(MakePath(dir / sub));
    ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
    WriteStatus(setup.DataPath, Node, true, "Mallory", "Main menu");

    const std::vector<std::string> places = {
        NodeQueueFile(setup.SystemPath, SysopNode), NodeQueueFile(setup.SystemPath, Node),
        NodeStatusFile(setup.DataPath, SysopNode), ChatStreamFile(setup.DataPath, Node),
        ChatStreamFile(setup.DataPath, SysopNode)};
    std::map<std::string, std::string> files;  // target -> its content
    std::vector<std::string> missing;
    std::vector<std::string> targetOf(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      const std::string target = targets / ("target" + std::to_string(i));
      targetOf[i] = target;
      if ((i % 2 == 0) == filesFirst) {
        const std::string content = "belongs to " + other.Name + " #" + std::to_string(i) + "\n";
        std::ofstream(target) << content;
        ASSERT_EQ(chown(target.c_str(), other.Uid, other.Gid), 0);
        files[target] = content;
      } else {
        missing.push_back(target);
      }
    }
    // (Re)plants the link at place i, as the BBS's account.
    auto plant = [&](std::size_t i) {
      (void)unlink(places[i].c_str());
      ASSERT_EQ(symlink(targetOf[i].c_str(), places[i].c_str()), 0);
      ASSERT_EQ(lchown(places[i].c_str(), bbsOwner.Uid, bbsOwner.Gid), 0);
    };
    for (std::size_t i = 0; i < places.size(); ++i) plant(i);
    // Everything of the BBS, the links included, is the BBS account's.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
      ASSERT_EQ(lchown(entry.path().c_str(), bbsOwner.Uid, bbsOwner.Gid), 0);
    ASSERT_EQ(lchown(dir.Path().c_str(), bbsOwner.Uid, bbsOwner.Gid), 0);

    // A root Warden requests a chat and kicks while the node's queue is a link: both are
    // refused as an unwritable queue, and the sysop is told so.
    TTmuxSession session(dir.Path());
    ASSERT_TRUE(session.Start()) << session.Error();
    ASSERT_TRUE(session.WaitForText("Mallory")) << session.Screen();
    const std::string refused = "Unable to write to the message queue of node 2";
    for (const char* command : {"C", "K"}) {
      SCOPED_TRACE(command);
      ASSERT_TRUE(session.SendKeys({"End", "Enter"}));
      ASSERT_TRUE(session.WaitForText("S Snoop")) << session.Screen();
      ASSERT_TRUE(session.Type(command));
      if (command[0] == 'K') {
        ASSERT_TRUE(session.WaitForText("Kick Mallory off node 2?")) << session.Screen();
        ASSERT_TRUE(session.Type("Y"));
      }
      ASSERT_TRUE(session.WaitForText(refused, 15000)) << session.Screen();
      ASSERT_TRUE(session.SendKeys({"Enter"}));
      ASSERT_TRUE(session.WaitForTextGone(refused)) << session.Screen();
    }
    // With the node's queue a real file again, the chat runs (nobody answers: the
    // monitor's queue is a link) over the links planted again at the streams and at
    // chat255.dat.
    ASSERT_EQ(unlink(places[1].c_str()), 0);
    for (std::size_t i : {0u, 2u, 3u, 4u}) plant(i);
    ASSERT_TRUE(session.SendKeys({"End", "Enter"}));
    ASSERT_TRUE(session.WaitForText("S Snoop")) << session.Screen();
    ASSERT_TRUE(session.Type("C"));
    ASSERT_TRUE(session.WaitForText("Chat mode engaged", 15000)) << session.Screen();
    ASSERT_TRUE(session.Type("hello"));
    ASSERT_TRUE(session.WaitForText("hello")) << session.Screen();
    ASSERT_TRUE(session.SendKeys({"Escape"}));
    ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
    ASSERT_TRUE(session.SendKeys({"Escape"}));
    ASSERT_TRUE(session.WaitForExit()) << session.Screen();
    EXPECT_EQ(session.ExitCode(), 0);

    for (const auto& [target, content] : files) {
      EXPECT_EQ(test::FileText(target), content) << target;
      struct stat info {};
      ASSERT_EQ(stat(target.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, other.Uid) << target;
    }
    for (const std::string& name : missing) EXPECT_FALSE(FileIsPresent(name)) << name;
  }
}

TEST(MonitorRightsE2E, ASnoopPipeAnotherUserMadeIsNoSession) {
  NEED_ACCOUNT(test::OtherAccount, other);
  constexpr int Node = 91;
  const std::string fifo = "/tmp/tarpon_" + std::to_string(Node);
  TTempDir dir;
  test::BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = Node;
  ASSERT_TRUE(MakePath(dir / "data"));
  ASSERT_TRUE(MakePath(NodeQueueDir(setup.SystemPath, Node)));
  ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
  WriteStatus(setup.DataPath, Node, true, "Victim", "Main menu");

  // The other user makes the pipe first and keeps a fake screen going into it.
  unlink(fifo.c_str());
  ASSERT_EQ(test::RunQuietly({"setpriv", "--reuid=" + std::to_string(other.Uid),
                              "--regid=" + std::to_string(other.Gid), "--clear-groups", "mkfifo",
                              "-m", "0666", fifo}),
            0);
  // Ended and its pipe removed however the test ends.
  struct TFeeder {
    pid_t Pid = -1;
    std::string Fifo;
    ~TFeeder() {
      if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
      unlink(Fifo.c_str());
    }
  } guard{-1, fifo};
  const pid_t feeder = fork();
  ASSERT_GE(feeder, 0);
  if (feeder == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(other.Gid) != 0 || setuid(other.Uid) != 0) _exit(1);
    const int fd = open(fifo.c_str(), O_WRONLY);
    const char fake[] = "\x1b[2J FAKE-SCREEN FAKE-SCREEN\r\n";
    while (fd >= 0 && write(fd, fake, sizeof fake - 1) > 0) usleep(50000);
    _exit(0);
  }
  guard.Pid = feeder;

  TTmuxSession session(dir.Path());
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"End"}));
  ASSERT_TRUE(session.WaitForText("Victim")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Enter"}));
  ASSERT_TRUE(session.WaitForText("S Snoop")) << session.Screen();
  ASSERT_TRUE(session.Type("S"));
  bool fakeShown = false;
  bool refused = false;
  for (int waited = 0; !refused && waited < 10000; waited += TTmuxSession::PollMs) {
    const std::string screen = session.Screen();
    fakeShown = fakeShown || screen.find("FAKE-SCREEN") != std::string::npos;
    refused = screen.find("Unable to establish a session.  Try again") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(TTmuxSession::PollMs));
  }
  EXPECT_TRUE(refused) << session.Screen();
  EXPECT_FALSE(fakeShown);
  ASSERT_TRUE(session.SendKeys({"Enter"}));
  ASSERT_TRUE(session.WaitForText("ARROWS/Select")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
}

}  // namespace
}  // namespace warden
