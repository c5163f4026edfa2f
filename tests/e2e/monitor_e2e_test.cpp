// The main screen of the real program in tmux, against the node simulator or against BBS
// files written by the test: the node list and its refresh, the movement keys, the node
// commands, the call statistics, and the way out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bbs/records.h"
#include "bbs_fixture.h"
#include "pane_cells.h"
#include "support/clock.h"
#include "support/file_access.h"
#include "support/text_utils.h"
#include "temp_dir.h"
#include "tmux_session.h"
#include "tools/sim_fixture.h"

namespace warden {
namespace {

using test::TTempDir;
using test::TTmuxSession;
using test::WaitFor;

// The list row of a node as the screen shows it, trailing blanks dropped.
std::string Row(int node, const std::string& user, const std::string& action) {
  std::string row =
      "  " + PadLeft(IntToText(node), 3) + "    " + PadRight(user, 25) + " " + PadRight(action, 43);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The glyph in each column of a captured (UTF-8) line.
std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> cols;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<uint8_t>(line[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    cols.push_back(line.substr(i, n));
    i += n;
  }
  cols.resize(80, " ");
  return cols;
}

// The node whose list row is highlighted (white on blue), or 0: the row whose first cell
// has the blue background.
int HighlightedNode(TTmuxSession& session) {
  const auto lines = test::PaneCells(session.Screen(true));
  for (int y = 11; y <= 15 && y <= static_cast<int>(lines.size()); ++y) {
    const std::vector<test::TPaneCell>& line = lines[static_cast<std::size_t>(y - 1)];
    if (line.empty() || line[0].Bg != "44") continue;
    std::string number;
    for (std::size_t x = 0; x < 5 && x < line.size(); ++x) number += line[x].Glyph;
    return static_cast<int>(TextToInt(number));
  }
  return 0;
}

// A BBS directory laid out by the simulator's "create", UTF-8 console on, so that tmux
// shows the block and line characters.
class MonitorE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dir.Ok()); }

  void CreateBbs(int nodes) {
    ASSERT_EQ(simtest::RunSim({"create", Dir.Path(), "--nodes", std::to_string(nodes), "--utf8",
                               "--history-days", "0"}),
              0);
  }

  void StartSim() {
    ASSERT_TRUE(Sim.Start({"run", Dir.Path()}));
    ASSERT_TRUE(Sim.WaitFor("ready " + std::to_string(NodeCount()) + " nodes"));
  }

  int NodeCount() const {
    std::vector<uint8_t> config = test::ReadFileBytes(Dir / "tarpon.dat");
    return config.size() > BbsConfig::OffNodeCount ? config[BbsConfig::OffNodeCount] : 0;
  }

  std::string Data() const { return Dir / "data/"; }

  void WriteStatus(int node, const std::string& user, const std::string& action) {
    NodeStatus status;
    status.SetActive(true);
    status.SetUserName(user);
    status.SetAction(action);
    ASSERT_TRUE(
        test::WriteFileBytes(NodeStatusFile(Data(), node), status.Bytes.data(), NodeStatus::Size));
  }

  std::vector<uint8_t> QueueBytes(int node) const {
    return test::ReadFileBytes(NodeQueueFile(Dir.Slash(), node));
  }

  void Start() {
    Session = std::make_unique<TTmuxSession>(Dir.Path());
    ASSERT_TRUE(Session->Start()) << Session->Error();
    ASSERT_TRUE(Session->WaitForText("ESC/Quit")) << Session->Screen();
  }

  // Escape: the screen is cleared, "Warden Shutdown" written, the terminal given back.
  void Quit() {
    ASSERT_TRUE(Session->SendKeys({"Escape"}));
    ASSERT_TRUE(Session->WaitForExit()) << Session->Screen();
    EXPECT_EQ(Session->ExitCode(), 0);
    EXPECT_EQ(Session->Line(1), "Warden Shutdown");
    for (int y = 2; y <= 25; ++y) EXPECT_EQ(Session->Line(y), "") << "line " << y;
    EXPECT_EQ(Session->SttyAfter(), Session->SttyBefore()) << "terminal settings changed";
  }

  TTempDir Dir;
  simtest::SimProcess Sim;
  std::unique_ptr<TTmuxSession> Session;
};

TEST_F(MonitorE2E, NodeListFollowsLogonsAndTheMovementKeys) {
  CreateBbs(12);
  StartSim();
  ASSERT_EQ(Sim.Command("logon 1 Alice \"Reading messages\""), "ok");
  Start();
  TTmuxSession& s = *Session;
  EXPECT_EQ(s.Line(11), Row(1, "Alice", "Reading messages"));
  for (int node = 2; node <= 5; ++node)
    EXPECT_EQ(s.Line(10 + node), Row(node, "Waiting", "Waiting")) << "node " << node;
  EXPECT_EQ(HighlightedNode(s), 1);

  // A caller on node 2 shows at the next refresh, name and action cut to their columns.
  const std::string name = "Bartholomew Fitzgerald-Smythe";  // 29 characters
  const std::string action = "Downloading ANSI art packs from the file area of v1";  // 51
  ASSERT_EQ(Sim.Command("logon 2 \"" + name + "\" \"" + action + "\""), "ok");
  ASSERT_TRUE(s.WaitForText(name.substr(0, 25), 6000)) << s.Screen();
  EXPECT_EQ(s.Line(12), Row(2, name.substr(0, 25), action.substr(0, 43)));

  struct Step {
    const char* Key;
    int FirstNode, Highlighted;
  } steps[] = {
      {"End", 8, 12}, {"PageDown", 8, 12}, {"Down", 8, 12}, {"Home", 1, 1},
      {"Up", 1, 1},   {"PageDown", 6, 6},  {"Up", 5, 5},    {"PageUp", 1, 1},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(s.SendKeys({step.Key}));
    const std::string first = "  " + PadLeft(IntToText(step.FirstNode), 3) + "    ";
    EXPECT_TRUE(WaitFor([&] {
      return s.Line(11).rfind(first, 0) == 0 && HighlightedNode(s) == step.Highlighted;
    })) << step.Key
        << "\n"
        << s.Screen();
  }

  // Node 3 is idle: the command menu does not open.
  ASSERT_TRUE(s.SendKeys({"Down", "Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Node 3 is not in use")) << s.Screen();
  EXPECT_EQ(s.Screen().find("Kick User"), std::string::npos);
  ASSERT_TRUE(s.SendKeys({"Space"}));
  EXPECT_TRUE(s.WaitForTextGone("not in use"));
  EXPECT_EQ(s.Line(13), Row(3, "Waiting", "Waiting"));
  Quit();
}

TEST_F(MonitorE2E, KickAndKillGhost) {
  CreateBbs(4);
  StartSim();
  ASSERT_EQ(Sim.Command("logon 2 Dave"), "ok");
  ASSERT_EQ(Sim.Command("logon 3 Carl"), "ok");
  // Node 3's process dies: its record still shows Carl, and nobody reads its queue.
  ASSERT_EQ(Sim.Command("ghost 3"), "ok");
  Start();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Carl")) << s.Screen();

  // The command menu, then a kick that the live node 2 obeys.
  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("G Kill Ghost")) << s.Screen();
  for (const char* item : {"S Snoop", "C User Chat", "K Kick User"})
    EXPECT_NE(s.Screen().find(item), std::string::npos) << item;
  ASSERT_TRUE(s.Type("k"));
  ASSERT_TRUE(s.WaitForText("Kick Dave off node 2?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  EXPECT_TRUE(Sim.WaitFor("recv 2 KickUser"));
  EXPECT_TRUE(s.WaitForText(Row(2, "Waiting", "Waiting"), 6000)) << s.Screen();

  // The kick to the dead node 3 stays in its queue.
  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("K Kick User")) << s.Screen();
  ASSERT_TRUE(s.Type("k"));
  ASSERT_TRUE(s.WaitForText("Kick Carl off node 3?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] { return QueueBytes(3).size() >= NodeMessage::Size; }));
  std::vector<uint8_t> queue = QueueBytes(3);
  ASSERT_EQ(queue.size(), static_cast<std::size_t>(NodeMessage::Size));
  EXPECT_EQ(queue[NodeMessage::OffFromNode], SysopNode);
  EXPECT_EQ(queue[NodeMessage::OffType], KickUser);

  // Kill Ghost: the status file goes and the row is redrawn at once.
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("G Kill Ghost")) << s.Screen();
  ASSERT_TRUE(s.Type("g"));
  ASSERT_TRUE(s.WaitForText("Kill Ghost on Node 3 (Carl)?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  EXPECT_TRUE(s.WaitForText(Row(3, "Waiting", "Waiting"), 2000)) << s.Screen();
  EXPECT_FALSE(FileIsPresent(NodeStatusFile(Data(), 3)));
  EXPECT_EQ(s.Screen().find("Unable to delete"), std::string::npos);
  // With the file gone the second kick had no one to reach.
  EXPECT_EQ(QueueBytes(3).size(), static_cast<std::size_t>(NodeMessage::Size));
  Quit();
}

TEST_F(MonitorE2E, KillGhostWhoseStatusFileCannotBeDeleted) {
  CreateBbs(4);
  WriteStatus(4, "Ghost", "Main menu");
  // The data directory is closed for deleting. Root ignores that, so then the run is
  // handed to another user through the owner of the file "warden".
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  for (const std::string& file :
       {Dir / "tarpon.dat", NodeStatusFile(Data(), 4), Data() + "history.dat"})
    ASSERT_EQ(chmod(file.c_str(), 0666), 0) << file;
  ASSERT_EQ(chmod(NodeQueueDir(Dir.Slash(), 4).c_str(), 0777), 0);
  if (geteuid() == 0) {
    ASSERT_TRUE(test::WriteFileBytes(Dir / "warden", std::vector<uint8_t>{}));
    ASSERT_EQ(chown((Dir / "warden").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(Data().c_str(), 0555), 0);
  // Opened again at the end, so the directory can be cleared whoever runs the test.
  struct Reopen {
    std::string Path;
    ~Reopen() { chmod(Path.c_str(), 0755); }
  } reopen{Data()};

  Start();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Ghost")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"End", "Enter"}));
  ASSERT_TRUE(s.WaitForText("G Kill Ghost")) << s.Screen();
  ASSERT_TRUE(s.Type("g"));
  ASSERT_TRUE(s.WaitForText("Kill Ghost on Node 4 (Ghost)?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  EXPECT_TRUE(s.WaitForText("Unable to delete \"chat4.dat\"")) << s.Screen();
  ASSERT_TRUE(s.Type("x"));
  // The file is still there and shows a user: the kick is sent all the same.
  ASSERT_TRUE(WaitFor([&] { return QueueBytes(4).size() == NodeMessage::Size; }));
  EXPECT_EQ(QueueBytes(4)[NodeMessage::OffType], KickUser);
  EXPECT_TRUE(FileIsPresent(NodeStatusFile(Data(), 4)));
  EXPECT_EQ(s.Line(14), Row(4, "Ghost", "Main menu"));
  Quit();
}

// The 64 bytes of one day of history.
std::vector<uint8_t> Day(uint32_t date, int32_t calls, std::vector<uint16_t> rest,
                         std::vector<std::pair<int, uint8_t>> hours) {
  std::vector<uint8_t> b(HistoryDay::Size, 0);
  rest.resize(5, 0);
  PutU32(&b[HistoryDay::OffDate], date);
  PutU32(&b[HistoryDay::OffCalls], static_cast<uint32_t>(calls));
  PutU16(&b[HistoryDay::OffNewUsers], rest[0]);
  PutU16(&b[HistoryDay::OffMsgPosts], rest[1]);
  PutU16(&b[HistoryDay::OffEmails], rest[2]);
  PutU16(&b[HistoryDay::OffDownloads], rest[3]);
  PutU16(&b[HistoryDay::OffUploads], rest[4]);
  for (auto [h, n] : hours) b[HistoryDay::OffHourCalls + h] = n;
  return b;
}

TEST_F(MonitorE2E, StatisticsFromTheHistory) {
  CreateBbs(2);
  // Taken at the same clock as the program, a moment before it starts.
  const uint32_t today = PackedNow();
  const uint32_t march = PackDate({2023, 3, 15, 23, 59, 58});  // a Wednesday
  std::vector<uint8_t> history;
  for (const std::vector<uint8_t>& day :
       {Day(march, 1234560, {400, 5000, 2000, 9000, 1000}, {{2, 3}}),
        Day(today, 7, {2, 13, 4, 25, 1}, {{9, 100}}),
        Day(today, -1000, {}, {}),  // damaged: no calls taken back
        Day(today, 99, {99}, {})})
    history.insert(history.end(), day.begin(), day.end());
  history.resize(history.size() - 34);  // the last record is cut short: not counted
  ASSERT_TRUE(test::WriteFileBytes(Data() + "history.dat", history));
  const std::string ini = "[General]\nid=BBS1\n";
  ASSERT_TRUE(
      test::WriteFileBytes(Dir / "warden.ini", std::vector<uint8_t>(ini.begin(), ini.end())));

  Start();
  TTmuxSession& s = *Session;
  // The window title carries the monitor's id from the settings; it is set last.
  std::string title;
  EXPECT_TRUE(WaitFor([&] {
    return s.Tmux({"display-message", "-p", "-t", "warden", "#{pane_title}"}, &title) &&
           title == "Warden/Main (BBS1) \n";
  })) << title;
  struct Figures {
    int Line;
    std::string Text;  // columns 1-30
  } figures[] = {
      {18, "     Calls      7    1,234,567"}, {19, " New Users      2          402"},
      {20, " Msg Posts     13        5,013"}, {21, "    Emails      4        2,004"},
      {22, " Downloads     25        9,025"}, {23, "   Uploads      1        1,001"},
  };
  for (const Figures& f : figures) {
    std::vector<std::string> cols = Columns(s.Line(f.Line));
    std::string text;
    for (int x = 0; x < 30; ++x) text += cols[x];
    EXPECT_EQ(text, f.Text) << "line " << f.Line;
  }

  // Bars: hour 9 full, hour 2 one block (3 % of it), Wednesday and March full, nothing else.
  auto height = [](int column, int hour, int weekday, int month) {
    if (column >= 33 && column <= 56) return hour == 9 ? 5 : hour == 2 ? 1 : 0;
    if (column >= 59 && column <= 65) return weekday == 3 ? 5 : 0;
    return month == 3 ? 5 : 0;
  };
  std::vector<std::vector<std::string>> lines;
  for (int y = 18; y <= 22; ++y) lines.push_back(Columns(s.Line(y)));
  for (int column = 33; column <= 79; ++column) {
    if (column == 57 || column == 58 || column == 66 || column == 67) continue;
    const int want = height(column, column - 33, column - 59, column - 67);
    for (int i = 1; i <= 5; ++i) {
      const std::string& glyph = lines[static_cast<std::size_t>(5 - i)][column - 1];
      EXPECT_EQ(glyph, i <= want ? "\u2588" : " ") << "column " << column << " row " << i;
    }
  }
  Quit();
}

}  // namespace
}  // namespace warden
