#include "app/node_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/key_packets.h"
#include "bbs_fixture.h"
#include "console/test_console.h"
#include "support/clock.h"
#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

constexpr char Dot = static_cast<char>(250);

// --- Moving through the list -------------------------------------------------------

TEST(MoveInListTest, KeysAtTheEdges) {
  struct Case {
    const char* What;
    int Count;
    ListView From;
    uint8_t Scan;
    ListView Want;
  } cases[] = {
      {"PgDn to the end", 12, {3, 7}, Key::PgDn, {8, 12}},
      {"PgDn at the end", 12, {8, 12}, Key::PgDn, {8, 12}},
      {"Right as PgDn", 12, {1, 1}, Key::Right, {6, 6}},
      {"PgDn with fewer than a page", 3, {1, 2}, Key::PgDn, {1, 3}},
      {"PgUp from the end", 12, {8, 12}, Key::PgUp, {3, 7}},
      {"PgUp near the top", 12, {2, 4}, Key::PgUp, {1, 1}},
      {"Left as PgUp", 12, {6, 9}, Key::Left, {1, 4}},
      {"End of three", 3, {1, 1}, Key::End, {1, 3}},
      {"End of twelve", 12, {1, 1}, Key::End, {8, 12}},
      {"Home", 12, {8, 11}, Key::Home, {1, 1}},
      {"Down inside the window", 12, {1, 1}, Key::Down, {1, 2}},
      {"Down on the last row scrolls", 12, {3, 7}, Key::Down, {4, 8}},
      {"Down on the last node", 12, {8, 12}, Key::Down, {8, 12}},
      {"Up inside the window", 12, {3, 5}, Key::Up, {3, 4}},
      {"Up on the first row scrolls", 12, {3, 3}, Key::Up, {2, 2}},
      {"Up on the first node", 12, {1, 1}, Key::Up, {1, 1}},
      {"End without nodes", 0, {1, 1}, Key::End, {1, 0}},
      {"Down without nodes", 0, {1, 1}, Key::Down, {1, 1}},
      {"PgDn without nodes", 0, {1, 1}, Key::PgDn, {1, 0}},
  };
  for (const Case& c : cases) {
    ListView view = c.From;
    EXPECT_TRUE(MoveInList(view, c.Scan, c.Count)) << c.What;
    EXPECT_EQ(view.Top, c.Want.Top) << c.What;
    EXPECT_EQ(view.Selected, c.Want.Selected) << c.What;
  }
}

TEST(MoveInListTest, OtherKeysChangeNothing) {
  for (uint8_t scan : {Key::Insert, Key::Delete, Key::F1, uint8_t{0}}) {
    ListView view{3, 5};
    EXPECT_FALSE(MoveInList(view, scan, 12)) << int(scan);
    EXPECT_EQ(view.Top, 3);
    EXPECT_EQ(view.Selected, 5);
  }
}

// --- Rows ---------------------------------------------------------------------------

TEST(NodeRowTextTest, Layout) {
  struct Case {
    NodeEntry Entry;
    std::string Want;
  } cases[] = {
      {{0, 1, "Waiting", "Waiting"},
       "    1    Waiting                   Waiting" + std::string(37, ' ')},
      {{5, 12, "Bob", "Reading messages"},
       "   12    Bob                       Reading messages" + std::string(28, ' ')},
      {{5, 255, "Abcdefghijklmnopqrstuvwxyz0123", std::string(50, 'a')},
       "  255    Abcdefghijklmnopqrstuvwxy " + std::string(43, 'a') + " "},
      {{5, 3, "Evil\x1b]0;owned\x07",
        "Ra\x9b"
        "2J\x7f"},
       std::string("    3    Evil") + Dot + "]0;owned" + Dot + std::string(12, ' ') + "Ra" + Dot +
           "2J" + Dot + std::string(38, ' ')},
  };
  for (const Case& c : cases) {
    const std::string row = NodeRowText(c.Entry, false);
    EXPECT_EQ(row.size(), 79u);
    EXPECT_EQ(row, c.Want);
  }
  // A UTF-8 terminal shows the CP437 letter behind 155; control bytes stay hidden.
  EXPECT_EQ(NodeRowText({5, 3, "Ro\x9b\x1b", ""}, true).substr(9, 4), std::string("Ro\x9b") + Dot);
}

// --- One node's part of a poll ----------------------------------------------------

TEST(PollNodeStepTest, EntryAndCallersReportFromTheStatusRead) {
  struct Case {
    const char* What;
    int32_t SessionBefore;
    StatusRead Read;
    bool Active;
    int32_t Session;
    std::string User, Action;
    CallerReport Report;
    bool IdAsked;
  };
  const Case cases[] = {
      {"a caller comes on", 0, StatusRead::Ok, true, 777, "Fred Smith", "Reading mail",
       CallerReport::Seen, true},
      {"the same session goes on", 555, StatusRead::Ok, true, 555, "Fred Smith", "Reading mail",
       CallerReport::Seen, false},
      {"the caller has left", 555, StatusRead::Ok, false, 0, IdleText, IdleText, CallerReport::Idle,
       false},
      {"no status file is an idle node", 555, StatusRead::Missing, true, 0, IdleText, IdleText,
       CallerReport::Idle, false},
      // Whether the caller is still on cannot be told: the log is told nothing.
      {"an unreadable file", 555, StatusRead::Unreadable, true, 0, "", UnreadableText,
       CallerReport::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    NodeEntry before;
    before.Node = 3;
    before.SessionId = c.SessionBefore;
    before.UserName = "Old name";
    before.Action = "Old action";
    before.AutoSnooped = 42;
    NodeStatus status;
    status.SetActive(c.Active);
    status.SetUserName("Fred Smith");
    status.SetAction("Reading mail");
    bool asked = false;
    const NodePollStep step = PollNodeStep(before, c.Read, status, [&] {
      asked = true;
      return 777;
    });
    EXPECT_EQ(step.Entry.SessionId, c.Session);
    EXPECT_EQ(step.Entry.UserName, c.User);
    EXPECT_EQ(step.Entry.Action, c.Action);
    EXPECT_EQ(step.Report, c.Report);
    EXPECT_EQ(asked, c.IdAsked);
    EXPECT_EQ(step.Entry.Node, 3);
    EXPECT_EQ(step.Entry.AutoSnooped, 42) << "auto-snoop remembers its sessions across polls";
  }
}

// --- The screen on a scratch BBS ----------------------------------------------------

// Wednesday 15 May 2024, 10:30, unless a test moves it.
int ClockSeconds = 10 * 3600 + 30 * 60;
// Seconds the clock moves on at every reading; 0 stands still.
int ClockStep = 0;
ClockReading TestClock() {
  const int s = ClockSeconds;
  ClockSeconds += ClockStep;
  return {2024, 5, 15, (s / 3600) % 24, (s / 60) % 60, s % 60, 0};
}

// Real time: the main loop runs on keys sent as packets, waiting on the keyboard between
// refreshes; the clock it reads is the test's.
class NodeListTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    ASSERT_EQ(mkdir((Dir / "data").c_str(), 0777), 0);
    Files = TNodeFiles(Dir.Slash(), Dir / "data/");
    ClockSeconds = 10 * 3600 + 30 * 60;
    ClockStep = 0;
  }

  void Nodes(int count) {
    Table.Allocate(count);
    for (int n = 1; n <= count; ++n) ASSERT_TRUE(MakePath(NodeQueueDir(Files.SystemPath(), n)));
  }

  void WriteStatus(int node, bool active, const std::string& user, const std::string& action,
                   std::size_t size = NodeStatus::Size) {
    NodeStatus status;
    status.SetActive(active);
    status.SetUserName(user);
    status.SetAction(action);
    ASSERT_TRUE(test::WriteFileBytes(StatusFile(node), status.Bytes.data(), size));
  }

  std::string StatusFile(int node) const { return NodeStatusFile(Files.DataPath(), node); }

  // The message types in node n's queue, oldest first; each record checked for sender.
  std::vector<int> Queue(int node) const {
    std::vector<uint8_t> bytes = test::ReadFileBytes(NodeQueueFile(Files.SystemPath(), node));
    std::vector<int> types;
    EXPECT_EQ(bytes.size() % NodeMessage::Size, 0u);
    for (std::size_t at = 0; at + NodeMessage::Size <= bytes.size(); at += NodeMessage::Size) {
      EXPECT_EQ(bytes[at], SysopNode);
      types.push_back(bytes[at + NodeMessage::OffType]);
    }
    return types;
  }

  std::unique_ptr<TNodeList> MakeList(TInput& keyboard) {
    auto list = std::make_unique<TNodeList>(tc.Con, keyboard, Files, Table, Config, LastSnooped);
    list->Clock = TestClock;
    return list;
  }

  // Runs the main screen on these keys to its end.
  void RunWith(const std::vector<std::string>& keys, TNodeList** seen = nullptr) {
    KeyPackets feed(tc.Con, keys);
    ASSERT_TRUE(feed.Ok());
    tc.ClearOutput();
    TInput keyboard(feed.Fd(), feed.Fd());
    List = MakeList(keyboard);
    List->Snoop = [this](int n) {
      Snooped.push_back(n);
      // A snoop that could not connect leaves LastSnooped alone.
      if (!SnoopFails) LastSnooped = Table[n].SessionId;
      if (DuringSnoop) DuringSnoop(n);
    };
    List->Chat = [this](int n) { Chatted.push_back(n); };
    if (WithTerminal) List->Terminal = [this] { ++Terminals; };
    if (seen != nullptr) *seen = List.get();
    List->Run();
  }

  int Count(const std::string& text) const {
    const std::string out = tc.Output();
    int n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  test::TTempDir Dir;
  TNodeFiles Files;
  TNodeTable Table;
  Settings Config;
  int32_t LastSnooped = 0;
  TestConsole tc;
  std::unique_ptr<TNodeList> List;
  std::vector<int> Snooped, Chatted;
  bool SnoopFails = false;
  std::function<void(int)> DuringSnoop;
  bool WithTerminal = false;
  int Terminals = 0;
};

TEST_F(NodeListTimingTest, PollNodesReadsEveryStatusFile) {
  Nodes(4);
  WriteStatus(1, true, "Alice", "Reading mail");
  WriteStatus(2, false, "Gone", "Logged off");
  // node 3 has no status file
  WriteStatus(4, true, "Dora", "Downloading a very long file name", 40);
  TInput keyboard(-1, -1);
  auto list = MakeList(keyboard);
  list->PollNodes();

  const uint32_t now = PackDate({2024, 5, 15, 10, 30, 0});
  struct Want {
    int32_t SessionId;
    std::string User, Action;
  } want[] = {
      {static_cast<int32_t>(now + 1), "Alice", "Reading mail"},
      {0, "Waiting", "Waiting"},
      {0, "Waiting", "Waiting"},
      // 40 bytes hold the action's length byte and seven of its letters.
      {static_cast<int32_t>(now + 4), "Dora", "Downloa"},
  };
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(Table[n].Node, n);
    EXPECT_EQ(Table[n].SessionId, want[n - 1].SessionId) << "node " << n;
    EXPECT_EQ(Table[n].UserName, want[n - 1].User) << "node " << n;
    EXPECT_EQ(Table[n].Action, want[n - 1].Action) << "node " << n;
  }
  EXPECT_EQ(Files.StatusBuffer.UserName(), "Dora");

  // A status file that is there but holds no readable record (a directory stands for one
  // the account may not read) is not an idle node: its row says so.
  ASSERT_EQ(mkdir(StatusFile(3).c_str(), 0777), 0);
  list->PollNodes();
  EXPECT_EQ(Table[3].SessionId, 0);
  EXPECT_EQ(Table[3].UserName, "");
  EXPECT_EQ(Table[3].Action, UnreadableText);
  list->DrawNodeList();
  EXPECT_NE(tc.Line(13).find("Status file unreadable"), std::string::npos) << tc.Line(13);
  EXPECT_EQ(tc.Line(13).find("Waiting"), std::string::npos) << tc.Line(13);
  ASSERT_EQ(rmdir(StatusFile(3).c_str()), 0);

  // A session keeps its id while it lasts; a new log-on gets a new one.
  ClockSeconds += 120;
  list->PollNodes();
  EXPECT_EQ(Table[1].SessionId, static_cast<int32_t>(now + 1));
  WriteStatus(1, false, "Alice", "");
  list->PollNodes();
  EXPECT_EQ(Table[1].SessionId, 0);
  WriteStatus(1, true, "Alice", "Main menu");
  list->PollNodes();
  EXPECT_EQ(Table[1].SessionId, static_cast<int32_t>(PackDate({2024, 5, 15, 10, 32, 0}) + 1));
}

// A packed time plus the node number can repeat across polls; a new session must still
// get a number no other session holds, or auto-snoop takes it for one already watched.
TEST_F(NodeListTimingTest, NewSessionsNeverShareAnId) {
  struct Case {
    const char* What;
    int First;      // active at the first poll, then snooped
    int Seconds;    // until the second poll
    bool FirstOff;  // the first node's user leaves between the polls
    int Second;     // a user logs on before the second poll
  } cases[] = {
      {"node 3, then node 1 four seconds on", 3, 4, false, 1},
      {"node 4, then node 1 six seconds on", 4, 6, false, 1},
      {"node 3 logs off and on again within two seconds", 3, 1, true, 3},
      {"no clash", 1, 8, false, 2},
  };
  for (const Case& c : cases) {
    Nodes(4);
    for (int n = 1; n <= 4; ++n) std::remove(StatusFile(n).c_str());
    ClockSeconds = 10 * 3600 + 30 * 60;
    TInput keyboard(-1, -1);
    auto list = MakeList(keyboard);
    WriteStatus(c.First, true, "First", "Main menu");
    list->PollNodes();
    const int32_t snooped = Table[c.First].SessionId;
    LastSnooped = snooped;
    if (c.FirstOff) {
      std::remove(StatusFile(c.First).c_str());
      list->PollNodes();
    }
    ClockSeconds += c.Seconds;
    WriteStatus(c.Second, true, "Second", "Main menu");
    list->PollNodes();
    const int32_t id = Table[c.Second].SessionId;
    EXPECT_NE(id, 0) << c.What;
    EXPECT_NE(id, LastSnooped) << c.What;
    if (c.Second != c.First) {
      EXPECT_NE(id, Table[c.First].SessionId) << c.What;
      EXPECT_EQ(Table[c.First].SessionId, snooped) << c.What;
    }
  }
  // Without a clash the id is the time of the first poll that saw the user plus the node.
  EXPECT_EQ(Table[2].SessionId, static_cast<int32_t>(PackDate({2024, 5, 15, 10, 30, 8}) + 2));
}

TEST_F(NodeListTimingTest, ListRowsFromTheTop) {
  Nodes(7);
  TInput keyboard(-1, -1);
  auto list = MakeList(keyboard);
  WriteStatus(4, true, "Bob", "Playing a door");
  list->PollNodes();
  list->View = {3, 4};
  list->DrawNodeList();
  const char* const users[] = {"Waiting", "Bob", "Waiting", "Waiting", "Waiting"};
  for (int r = 0; r < 5; ++r) {
    const int line = 11 + r;
    EXPECT_EQ(tc.Line(line).substr(0, 9), "    " + std::to_string(3 + r) + "    ") << line;
    const std::string user = users[r];
    EXPECT_EQ(tc.Line(line).substr(9, 26), user + std::string(26 - user.size(), ' ')) << line;
    EXPECT_EQ(tc.Line(line)[79], ' ') << line;  // column 80 is not part of a row
    const uint8_t attr = r == 1 ? 0x1F : 0x07;
    EXPECT_EQ(tc.AttrAt(1, line), attr) << line;
    EXPECT_EQ(tc.AttrAt(79, line), attr) << line;
  }
  EXPECT_EQ(tc.Line(12).substr(35, 15), "Playing a door ");
}

TEST_F(NodeListTimingTest, RowsPastTheLastNodeAreLeftAlone) {
  Nodes(3);
  TInput keyboard(-1, -1);
  auto list = MakeList(keyboard);
  list->PollNodes();
  for (int line = 11; line <= 15; ++line) tc.Con.WriteXY(1, line, 7, std::string(80, '#'));
  list->View = {1, 3};
  list->DrawNodeList();
  EXPECT_EQ(tc.Line(13).substr(0, 17), "    3    Waiting ");
  EXPECT_EQ(tc.AttrAt(1, 13), 0x1F);
  EXPECT_EQ(tc.Line(14), std::string(80, '#'));
  EXPECT_EQ(tc.Line(15), std::string(80, '#'));
}

TEST_F(NodeListTimingTest, MovementKeysThroughTheLoop) {
  struct Case {
    const char* What;
    int Nodes;
    std::vector<std::string> Keys;
    ListView Want;
  } cases[] = {
      {"End of three", 3, {Arrow(Key::End)}, {1, 3}},
      {"PgDn twice of twelve", 12, {Arrow(Key::PgDn), Arrow(Key::PgDn)}, {8, 11}},
      {"PgDn three times", 12, std::vector<std::string>(3, Arrow(Key::PgDn)), {8, 12}},
      {"Down five times scrolls once", 12, std::vector<std::string>(5, Arrow(Key::Down)), {2, 6}},
      {"Up at the top", 12, {Arrow(Key::Up)}, {1, 1}},
      {"End then Home", 12, {Arrow(Key::End), Arrow(Key::Home)}, {1, 1}},
      {"PgUp after Right", 12, {Arrow(Key::Right), Arrow(Key::Down), Arrow(Key::PgUp)}, {1, 2}},
  };
  for (const Case& c : cases) {
    Table.Allocate(c.Nodes);
    std::vector<std::string> keys = c.Keys;
    keys.push_back("\x1b");
    TNodeList* list = nullptr;
    RunWith(keys, &list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->View.Top, c.Want.Top) << c.What;
    EXPECT_EQ(list->View.Selected, c.Want.Selected) << c.What;
    EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown") << c.What;
  }
}

TEST_F(NodeListTimingTest, EscapeEndsWithShutdownOnAClearScreen) {
  Nodes(2);
  RunWith({"\x1b"});
  EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown");
  for (int line = 2; line <= 25; ++line) EXPECT_EQ(tc.Trimmed(line), "") << line;
  EXPECT_EQ(tc->TextAttr, 7);
  EXPECT_EQ(tc->CursorY, 2);
  // The frame, list and title were drawn before.
  EXPECT_NE(tc.Output().find("\x1b]0;Warden/Main\x07"), std::string::npos);
}

TEST_F(NodeListTimingTest, EnterOnAnIdleNode) {
  Nodes(5);
  WriteStatus(1, true, "Alice", "Main menu");
  WriteStatus(4, false, "Dan", "Logged off");
  RunWith({Arrow(Key::Down), Arrow(Key::Down), Arrow(Key::Down), "\r", " "});
  EXPECT_EQ(Count("Node 4 is not in use"), 1);
  EXPECT_FALSE(FileIsPresent(NodeQueueFile(Files.SystemPath(), 4)));
}

// Opens of one status file after the first few find no file: the node's user left after
// the list last looked.
const char* LeavingStatus = nullptr;
int OpensBeforeLeaving = 0;
int OpenLeavingStatus(const std::string& name, int flags, int perms, int& fd) {
  if (name == LeavingStatus && OpensBeforeLeaving-- <= 0) return StatusNotFound;
  return SystemOpen(name, flags, perms, fd);
}

TEST_F(NodeListTimingTest, EnterReadsTheNodeAfreshNotTheRow) {
  Nodes(5);
  WriteStatus(4, true, "Dan", "Main menu");
  const std::string status = StatusFile(4);
  LeavingStatus = status.c_str();
  OpensBeforeLeaving = 1;  // the first poll still finds Dan
  Files.Ops.Open = OpenLeavingStatus;
  RunWith({Arrow(Key::Down), Arrow(Key::Down), Arrow(Key::Down), "\r", " "});
  EXPECT_GE(Count("Dan"), 1) << "the row showed the user";
  EXPECT_EQ(Count("Node 4 is not in use"), 1);
  EXPECT_EQ(Count("Snoop"), 0) << "no command menu for a node without a user";
}

// The frame covers every cell, so a redraw over another screen leaves nothing of it:
// with three nodes the list lines below them are blank again.
TEST_F(NodeListTimingTest, RedrawOverAnotherScreenLeavesOnlyTheFrame) {
  Nodes(3);
  TInput keyboard(-1, -1);
  auto list = MakeList(keyboard);
  for (int line = 1; line <= 25; ++line) tc.Con.WriteXY(1, line, 0x4E, std::string(80, '%'));
  list->View = {1, 3};
  list->RedrawMain();
  for (int line : {14, 15, 16, 24}) EXPECT_EQ(tc.Line(line), std::string(80, ' ')) << line;
  for (int line = 1; line <= 25; ++line)
    EXPECT_EQ(tc.Line(line).find('%'), std::string::npos) << line;
  EXPECT_EQ(tc.Line(13).substr(0, 17), "    3    Waiting ");
}

TEST_F(NodeListTimingTest, WithoutNodesEnterDoesNothing) {
  Table.Allocate(0);
  RunWith({Arrow(Key::End), "\r", "\x1b"});
  EXPECT_EQ(Count("is not in use"), 0);
  EXPECT_EQ(Count("Snoop"), 0);
  EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown");
}

TEST_F(NodeListTimingTest, KickAskedAndSent) {
  struct Case {
    const char* Answer;
    std::vector<int> WantQueue;
  } cases[] = {{"Y", {KickUser}}, {"n", {}}, {"\r", {}}, {"\x1b", {}}};
  for (const Case& c : cases) {
    Nodes(3);
    std::remove(NodeQueueFile(Files.SystemPath(), 2).c_str());
    WriteStatus(2, true, "Bob", "Main menu");
    RunWith({Arrow(Key::Down), "\r", "K", c.Answer, "\x1b"});
    EXPECT_EQ(Queue(2), c.WantQueue) << c.Answer;
    EXPECT_EQ(Count("Kick Bob off node 2?"), 1) << c.Answer;
    EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown") << c.Answer;
    EXPECT_TRUE(Snooped.empty());
  }
}

// A kick that cannot reach the node (a link where its queue belongs is refused) says so
// instead of going quietly nowhere.
TEST_F(NodeListTimingTest, KickThatCannotBeQueuedIsReported) {
  Nodes(3);
  const std::string queue = NodeQueueFile(Files.SystemPath(), 2);
  std::remove(queue.c_str());
  ASSERT_EQ(symlink((Dir / "missing").c_str(), queue.c_str()), 0);
  WriteStatus(2, true, "Bob", "Main menu");
  RunWith({Arrow(Key::Down), "\r", "K", "Y", " ", "\x1b"});
  EXPECT_EQ(Count("Unable to write to the message queue of node 2"), 1);
  EXPECT_FALSE(FileIsPresent(Dir / "missing"));
  EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown");
  std::remove(queue.c_str());
}

TEST_F(NodeListTimingTest, KillGhostDeletesTheStatusFile) {
  Nodes(3);
  WriteStatus(3, true, "Ghost", "Main menu");
  TNodeList* list = nullptr;
  RunWith({Arrow(Key::End), "\r", "G", "Y", "\x1b"}, &list);
  EXPECT_EQ(Count("Kill Ghost on Node 3 (Ghost)?"), 1);
  EXPECT_FALSE(FileIsPresent(StatusFile(3)));
  EXPECT_EQ(Count("Unable to delete"), 0);
  // The node's file is gone, so the kick has no one to reach.
  EXPECT_TRUE(Queue(3).empty());
  EXPECT_EQ(Table[3].UserName, "Waiting");
  EXPECT_EQ(Table[3].SessionId, 0);
}

// The question starts on NO: Enter, like Escape, leaves the ghost's record alone.
TEST_F(NodeListTimingTest, KillGhostAnsweredWithEnterOrEscapeDeletesNothing) {
  for (const char* answer : {"\r", "\x1b"}) {
    Nodes(3);
    WriteStatus(3, true, "Ghost", "Main menu");
    RunWith({Arrow(Key::End), "\r", "G", answer, "\x1b"});
    EXPECT_EQ(Count("Kill Ghost on Node 3 (Ghost)?"), 1);
    EXPECT_TRUE(FileIsPresent(StatusFile(3)));
    EXPECT_TRUE(Queue(3).empty());
  }
}

// A status file the monitor may read but not delete: the node's name is a directory,
// and opens of it are sent to a real status record.
const char* HeldStatus = nullptr;
const char* HeldCopy = nullptr;
int OpenHeldStatus(const std::string& name, int flags, int perms, int& fd) {
  return SystemOpen(name == HeldStatus ? HeldCopy : name, flags, perms, fd);
}

TEST_F(NodeListTimingTest, KillGhostThatCannotBeDeleted) {
  Nodes(3);
  const std::string status = StatusFile(3), copy = Dir / "held3.dat";
  ASSERT_EQ(mkdir(status.c_str(), 0777), 0);
  NodeStatus record;
  record.SetActive(true);
  record.SetUserName("Ghost");
  ASSERT_TRUE(test::WriteFileBytes(copy, record.Bytes.data(), NodeStatus::Size));
  HeldStatus = status.c_str();
  HeldCopy = copy.c_str();
  Files.Ops.Open = OpenHeldStatus;

  RunWith({Arrow(Key::End), "\r", "G", "Y", " "});
  EXPECT_EQ(Count("Unable to delete \"chat3.dat\""), 1);
  EXPECT_TRUE(DirectoryIsPresent(status));
  // The file is still there and shows a user: the kick goes out.
  EXPECT_EQ(Queue(3), std::vector<int>{KickUser});
}

TEST_F(NodeListTimingTest, SnoopAndChatThenTheScreenIsRedrawn) {
  Nodes(2);
  WriteStatus(2, true, "Bob", "Main menu");
  RunWith({Arrow(Key::Down), "\r", "S", "\r", "C", "\r", "\x1b"});
  EXPECT_EQ(Snooped, std::vector<int>{2});
  EXPECT_EQ(Chatted, std::vector<int>{2});
  // Start, after the snoop and after the chat; Escape in the third menu redraws nothing,
  // and the end of the keys then ends the screen.
  EXPECT_EQ(Count("Calculating statistics"), 3);
  EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown");
}

TEST_F(NodeListTimingTest, EveryPollReportsTheSessionsToTheCallersLog) {
  Nodes(3);
  TCallersLog log(Dir / "warden.log");
  TInput keyboard(-1, -1);
  auto list = MakeList(keyboard);
  list->Callers = &log;
  WriteStatus(1, true, "Alice", "Reading mail");
  WriteStatus(2, true, "Bob", "Main menu");
  list->PollNodes();
  WriteStatus(1, true, "Alice", "File area");
  list->PollNodes();
  // An unreadable status file tells nothing: Bob's session stays open.
  ASSERT_EQ(remove(StatusFile(2).c_str()), 0);
  ASSERT_EQ(mkdir(StatusFile(2).c_str(), 0777), 0);
  WriteStatus(1, false, "", "");
  list->PollNodes();
  std::vector<CallerSession> sessions;
  ASSERT_EQ(ReadCallersLog(log.FilePath(), sessions), LogRead::Ok);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].Node, 1);
  EXPECT_EQ(sessions[0].User, "Alice");
  EXPECT_EQ(sessions[0].Actions, (std::vector<std::string>{"Reading mail", "File area"}));
  ASSERT_EQ(rmdir(StatusFile(2).c_str()), 0);
  WriteStatus(2, true, "Bob", "Doors");
  list->PollNodes();
  log.EndAll();
  ASSERT_EQ(ReadCallersLog(log.FilePath(), sessions), LogRead::Ok);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].User, "Bob");
  EXPECT_EQ(sessions[0].Actions, (std::vector<std::string>{"Main menu", "Doors"}));
}

TEST_F(NodeListTimingTest, LOpensTheCallersListAndRedraws) {
  Nodes(1);
  int opened = 0;
  KeyPackets feed(tc.Con, {"L", "l", "\x1b"});
  ASSERT_TRUE(feed.Ok());
  tc.ClearOutput();
  TInput keyboard(feed.Fd(), feed.Fd());
  List = MakeList(keyboard);
  List->CallersList = [&] { ++opened; };
  List->Run();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(Count("Calculating statistics"), 3);
}

TEST_F(NodeListTimingTest, SpaceOpensTheTerminalClientWhenThereIsOne) {
  Nodes(1);
  struct Case {
    bool Terminal;
    int WantRuns, WantRedraws;
  } cases[] = {{true, 1, 2}, {false, 0, 1}};
  for (const Case& c : cases) {
    WithTerminal = c.Terminal;
    Terminals = 0;
    RunWith({" ", "\x1b"});
    EXPECT_EQ(Terminals, c.WantRuns);
    EXPECT_EQ(Count("Calculating statistics"), c.WantRedraws) << c.Terminal;
  }
}

TEST_F(NodeListTimingTest, AutoSnoopTakesEachSessionOnce) {
  struct Case {
    const char* What;
    std::vector<int> Active;
    bool Fails;
    int LogsOnDuringFirst;
    std::vector<int> Want;
  } cases[] = {
      {"two callers: each once, then the main screen stays", {1, 3}, false, 0, {1, 3}},
      {"a single caller", {2}, false, 0, {2}},
      {"pipes that never open: tried once per session", {1, 3}, true, 0, {1, 3}},
      {"a third caller logging on is taken at the next refresh", {1, 2}, false, 3, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Nodes(3);
    for (int n = 1; n <= 3; ++n) std::remove(StatusFile(n).c_str());
    for (int n : c.Active) WriteStatus(n, true, "User" + std::to_string(n), "Main menu");
    Snooped.clear();
    LastSnooped = 0;
    SnoopFails = c.Fails;
    DuringSnoop = [this, &c](int) {
      if (c.LogsOnDuringFirst != 0 && Snooped.size() == 1)
        WriteStatus(c.LogsOnDuringFirst, true, "Late", "Main menu");
    };
    Config.AutoSnoop = true;
    ClockStep = 6;  // every reading of the clock is 6 seconds on: each pass is a refresh
    RunWith({"x", "x", "x", "x", "\x1b"});
    EXPECT_EQ(Snooped, c.Want) << c.What;
  }
  SnoopFails = false;
  DuringSnoop = nullptr;
}

TEST_F(NodeListTimingTest, AutoSnoopTakesANewSessionOnTheSameNodeAgain) {
  Nodes(1);
  WriteStatus(1, true, "Alice", "Main menu");
  Config.AutoSnoop = true;
  ClockStep = 6;
  // Alice logs off while she is watched and Bob logs on at the refresh after that.
  DuringSnoop = [this](int) {
    if (Snooped.size() == 1) WriteStatus(1, false, "", "");
  };
  RunWith({"x", "x", "x", "x", "\x1b"});
  EXPECT_EQ(Snooped, std::vector<int>{1});
  WriteStatus(1, true, "Bob", "Main menu");
  DuringSnoop = nullptr;
  RunWith({"x", "x", "\x1b"});
  EXPECT_EQ(Snooped, (std::vector<int>{1, 1}));
}

TEST_F(NodeListTimingTest, NoAutoSnoopWhenItIsOff) {
  Nodes(2);
  WriteStatus(1, true, "Alice", "Main menu");
  ClockStep = 6;
  RunWith({"x", "x", "\x1b"});
  EXPECT_TRUE(Snooped.empty());
}

TEST_F(NodeListTimingTest, EndOfInputEndsTheLoop) {
  Nodes(1);
  RunWith({});
  EXPECT_EQ(tc.Trimmed(1), "Warden Shutdown");
}

}  // namespace
}  // namespace warden
