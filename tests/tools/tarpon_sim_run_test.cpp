// "tarpon_sim run" in scripted mode, driven like the monitor drives a node: messages
// appended to the node's queue, sysop keys appended to its chat stream, the snoop FIFO
// read from its far end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/records.h"
#include "file_text.h"
#include "sim_fixture.h"
#include "temp_dir.h"

namespace warden::simtest {
namespace {

namespace fs = std::filesystem;
using warden::test::TTempDir;

// lstat does not follow links, so a link to a FIFO does not count as one.
bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// One queue entry as raw bytes: everything but the sender and the type stays zero. Entries can be
// joined with + to arrive together.
std::string Message(uint8_t from, uint8_t type) {
  std::string m(NodeMessage::Size, '\0');
  m[NodeMessage::OffFromNode] = static_cast<char>(from);
  m[NodeMessage::OffType] = static_cast<char>(type);
  return m;
}

// A node's status record as the tests compare it. Size is the length of the file itself, not of
// the padded copy that is decoded.
struct Status {
  int Active, Available, Busy;
  std::string User, Action;
  std::size_t Size;
};

Status ReadStatus(const std::string& file) {
  std::string b = test::FileText(file);
  // A record that is too short is filled up with zeros, so the fixed offsets can be read and the
  // missing part shows as off and empty.
  b.resize(std::max<std::size_t>(b.size(), NodeStatus::Size), '\0');
  // Text is a length byte and then the characters. The length is capped at the field's room, so a
  // wrong one cannot pull in bytes of the next field.
  auto text = [&b](std::size_t at, std::size_t room) {
    return b.substr(at + 1, std::min<std::size_t>(static_cast<uint8_t>(b[at]), room));
  };
  // The file is read again for its size because b may have been padded.
  return {b[0], b[114], b[115], text(1, 30), text(32, 50), test::FileText(file).size()};
}

// A scratch BBS with its nodes running scripted; the monitor's queue directory exists as
// the monitor makes it at its start.
class RunningBbs {
 public:
  // Creates the board, then starts the simulator and returns once it has printed its ready line,
  // so a test can send commands straight away. The slash at the end of Root matters: the path
  // helpers append names directly to it.
  bool Start(int nodes, std::vector<std::string> extra = {}) {
    Root = Dir.Path() + "/bbs/";
    if (RunSim({"create", Root, "--nodes", std::to_string(nodes), "--history-days", "1"}) != 0)
      return false;
    fs::create_directory(Root + "temp255");
    // Pipe("") is the bare prefix, to which the simulator adds the node number. It keeps the FIFOs
    // inside the scratch directory, away from names used by the whole machine.
    std::vector<std::string> args = {"run", Root, "--pipe-prefix", Pipe("")};
    args.insert(args.end(), extra.begin(), extra.end());
    return Sim.Start(args) && Sim.WaitFor("ready " + std::to_string(nodes) + " nodes");
  }

  std::string Pipe(const std::string& n) const { return Dir.Path() + "/tarpon_" + n; }
  std::string Data(const std::string& name) const { return Root + "data/" + name; }
  std::string Queue(int n) const { return Root + "temp" + std::to_string(n) + "/chat.tmp"; }
  // Appends, so messages sent before the node looks line up behind each other.
  void Send(int node, uint8_t type) { AppendFile(Queue(node), Message(SysopNode, type)); }

  // Members are destroyed in reverse order, so Sim ends its child before Dir goes. Keep Sim below
  // Dir.
  TTempDir Dir;
  std::string Root;
  SimProcess Sim;
};

// Reads from a FIFO opened the way the monitor opens it until `want` has been seen.
class PipeReader {
 public:
  // On Linux, opening a FIFO for reading and writing succeeds without waiting for the other side.
  // It also keeps a write end open here, so the reader sees no end of file when the node closes
  // its own.
  explicit PipeReader(const std::string& path) : Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK)) {}
  ~PipeReader() {
    if (Fd >= 0) ::close(Fd);
  }
  // Searches everything read so far, so text split over two reads is still found. Got is not
  // cleared: text that came earlier matches at once, and a test that waits for a new screen must
  // look for words not shown before.
  bool ReadUntil(const std::string& want, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Got.find(want) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || Fd < 0) return false;
      pollfd p{Fd, POLLIN, 0};
      // Polls in short slices so that the deadline is looked at even when nothing arrives.
      if (::poll(&p, 1, 100) > 0) {
        char chunk[4096];
        ssize_t n = ::read(Fd, chunk, sizeof chunk);
        if (n > 0) Got.append(chunk, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  int Fd;
  std::string Got;
};

TEST(TarponSimRun, StatusRecordFollowsTheCaller) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(4));
  struct Step {
    std::string Command;
    Status Want;
  };
  // Longer than the fields: the record has room for 30 characters of name and 50 of action, and
  // the last two steps expect the cut.
  const std::string longName(35, 'N'), longAction(60, 'A');
  // The steps build on each other, all on node 3. The logoff clears the texts and the flags, so
  // the next logon starts available and not busy, and with no action given it shows "Main menu".
  const Step steps[] = {
      {"logon 3 \"Bob Smith\" \"Reading messages\"",
       {1, 1, 0, "Bob Smith", "Reading messages", 131}},
      {"action 3 \"Downloading files\"", {1, 1, 0, "Bob Smith", "Downloading files", 131}},
      {"avail 3 0", {1, 0, 0, "Bob Smith", "Downloading files", 131}},
      {"busy 3 1", {1, 0, 1, "Bob Smith", "Downloading files", 131}},
      {"logoff 3", {0, 0, 0, "", "", 131}},
      {"logon 3 " + longName, {1, 1, 0, std::string(30, 'N'), "Main menu", 131}},
      {"action 3 " + longAction, {1, 1, 0, std::string(30, 'N'), std::string(50, 'A'), 131}},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(bbs.Sim.Command(s.Command), "ok") << s.Command;
    // No wait is needed: the test relies on the record being written before the "ok" is printed.
    Status got = ReadStatus(bbs.Data("chat3.dat"));
    EXPECT_EQ(got.Active, s.Want.Active) << s.Command;
    EXPECT_EQ(got.Available, s.Want.Available) << s.Command;
    EXPECT_EQ(got.Busy, s.Want.Busy) << s.Command;
    EXPECT_EQ(got.User, s.Want.User) << s.Command;
    EXPECT_EQ(got.Action, s.Want.Action) << s.Command;
    EXPECT_EQ(got.Size, s.Want.Size) << s.Command;
  }
  EXPECT_FALSE(fs::exists(bbs.Data("chat1.dat"))) << "an untouched node writes nothing";
  EXPECT_FALSE(fs::exists(bbs.Data("chat255.dat")));
}

TEST(TarponSimRun, RefusesBadCommands) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(4));
  ASSERT_EQ(bbs.Sim.Command("logon 2 Alice"), "ok");
  // Alice is on node 2 and node 1 is empty, which decides several cases: "logon 2 Again" finds the
  // node taken, "action 1" and "logoff 1" find no caller, and "chat-type 2" finds no chat. Others
  // fail in the reading of the line: a number with a letter behind it, an open quote, an unknown
  // escape, or \x with a single digit.
  const char* bad[] = {
      "logon 0 x",
      "logon 5 x",
      "logon 02x x",
      "logon 1",
      "logon 2 Again",
      "action 1 \"x\"",
      "avail 2 2",
      "busy 2",
      "chat-type 2 \"x\"",
      "chat-end 2",
      "bogus",
      "logoff 1",
      "logon 1 \"open",
      "snoop-write 2 \"\\q\"",
      "snoop-write 2 \"\\x4\"",
  };
  for (const char* line : bad) EXPECT_EQ(bbs.Sim.Command(line).rfind("error", 0), 0u) << line;
  // The refused second logon must not have touched the first caller's record.
  EXPECT_EQ(ReadStatus(bbs.Data("chat2.dat")).User, "Alice");
}

TEST(TarponSimRun, SnoopCopiesTheScreenIntoTheFifo) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(4));
  ASSERT_EQ(bbs.Sim.Command("logon 4 \"Bob\" \"Main menu\""), "ok");
  bbs.Send(4, SnoopStart);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 4 made " + bbs.Pipe("4")));
  EXPECT_TRUE(IsFifo(bbs.Pipe("4")));
  EXPECT_EQ(test::FileText(bbs.Queue(4)), "") << "the node empties its queue";

  // Opened only after the "made" line, because the reader does not create the FIFO. With this end
  // open the node can open its own, which it reports as "snoop 4 open".
  PipeReader reader(bbs.Pipe("4"));
  ASSERT_GE(reader.Fd, 0);
  ASSERT_TRUE(reader.ReadUntil("Main Menu Command")) << reader.Got;
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 4 open"));
  // Colours are reset and the screen cleared before anything is drawn, so the two sequences must
  // be the very first bytes.
  EXPECT_EQ(reader.Got.rfind("\x1b[0m\x1b[2J", 0), 0u) << "a watcher starts from a clear screen";
  EXPECT_NE(reader.Got.find("Bob"), std::string::npos);

  // The doubled backslashes reach the simulator as \e and \xb0; it turns them into the real bytes,
  // which the next line looks for.
  ASSERT_EQ(bbs.Sim.Command("snoop-write 4 \"\\e[1mhello\\xb0\""), "ok");
  EXPECT_TRUE(reader.ReadUntil("\x1b[1mhello\xb0"));
  ASSERT_EQ(bbs.Sim.Command("action 4 \"Playing doors\""), "ok");
  // A new action draws a new screen for the watcher, without a further request.
  EXPECT_TRUE(reader.ReadUntil("Sea Trader"));
  // The who-is-online screen comes from the other nodes' status records.
  ASSERT_EQ(bbs.Sim.Command("logon 2 Alice \"Reading messages\""), "ok");
  ASSERT_EQ(bbs.Sim.Command("action 4 \"Who's online\""), "ok");
  EXPECT_TRUE(reader.ReadUntil("2     Alice                     Reading messages")) << reader.Got;

  bbs.Send(4, SnoopEnd);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 4 ended"));
  EXPECT_FALSE(fs::exists(bbs.Pipe("4"))) << "the node removes the FIFO it made";
}

TEST(TarponSimRun, SnoopNeverBlocksTheNode) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(2));
  ASSERT_EQ(bbs.Sim.Command("logon 1 Carol"), "ok");
  // No reader at all: the node waits for one without blocking.
  bbs.Send(1, SnoopStart);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 1 made " + bbs.Pipe("1")));
  // An answer to "ping" shows that the loop still runs while the snoop has no reader.
  ASSERT_EQ(bbs.Sim.Command("ping"), "ok");

  // A reader that never reads: far more output than a pipe holds.
  PipeReader idle(bbs.Pipe("1"));
  // Without this wait the writes below could come before the node has its end of the pipe open,
  // and would not fill it.
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 1 open"));
  std::string chunk = "snoop-write 1 \"" + std::string(3000, 'x') + "\"";
  // 60 times 3000 is 180,000 bytes, while a Linux pipe holds 65,536 by default. Each command must
  // still be acknowledged, although nothing is read.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(bbs.Sim.Command(chunk), "ok") << i;
  // Logging off ends the snoop and removes the FIFO even while it is full.
  ASSERT_EQ(bbs.Sim.Command("logoff 1"), "ok");
  EXPECT_FALSE(fs::exists(bbs.Pipe("1")));
}

TEST(TarponSimRun, AFifoMadeByOthersIsUsedButKept) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(2));
  ASSERT_EQ(::mkfifo(bbs.Pipe("2").c_str(), 0600), 0);
  ASSERT_EQ(bbs.Sim.Command("logon 2 Dave"), "ok");
  // This reader can open before the request, as the FIFO is there already.
  PipeReader reader(bbs.Pipe("2"));
  bbs.Send(2, SnoopStart);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 2 reused " + bbs.Pipe("2")));
  EXPECT_TRUE(reader.ReadUntil("Main Menu"));
  bbs.Send(2, SnoopEnd);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 2 ended"));
  EXPECT_TRUE(IsFifo(bbs.Pipe("2")));

  // A name taken by a plain file (or a link) is not written through.
  ASSERT_EQ(bbs.Sim.Command("logon 1 Erin"), "ok");
  // Appending nothing still creates the file, so the name is taken by an empty plain file.
  AppendFile(bbs.Pipe("1"), "");
  bbs.Send(1, SnoopStart);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 1 failed: " + bbs.Pipe("1") + " is not a FIFO"));
  EXPECT_EQ(test::FileText(bbs.Pipe("1")), "");
}

TEST(TarponSimRun, ChatRequestIsAnsweredAndCarriesKeysBothWays) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(3));
  ASSERT_EQ(bbs.Sim.Command("logon 3 Frank"), "ok");
  bbs.Send(3, ChatRequest);
  ASSERT_TRUE(bbs.Sim.WaitFor("chat 3 answered"));
  // The answer goes into the queue of node 255, the monitor's, and must be exactly one message.
  std::string answer = test::FileText(bbs.Root + "temp255/chat.tmp");
  ASSERT_EQ(answer.size(), static_cast<std::size_t>(NodeMessage::Size));
  EXPECT_EQ(answer[NodeMessage::OffFromNode], 3);
  EXPECT_EQ(answer[NodeMessage::OffType], ChatAnswer);
  EXPECT_EQ(ReadStatus(bbs.Data("chat3.dat")).Busy, 1);

  // The backspace takes away the x, so the line ends as "hi".
  AppendFile(bbs.Data("userchat.3"), "hx\bi\r");
  ASSERT_TRUE(bbs.Sim.WaitFor("chat 3 said \"hi\""));
  // The monitor empties both streams when its chat screen opens; reading starts over.
  fs::resize_file(bbs.Data("userchat.3"), 0);
  // The node had read 5 bytes of the old stream. If it kept that position, it would miss these 3.
  AppendFile(bbs.Data("userchat.3"), "ok\r");
  ASSERT_TRUE(bbs.Sim.WaitFor("chat 3 said \"ok\""));

  ASSERT_EQ(bbs.Sim.Command("chat-type 3 \"hello\\r\""), "ok");
  // What the caller types goes to the stream of node 255; the sysop's keys came in through the
  // stream of node 3. The \r was turned into a real return on the way.
  EXPECT_EQ(test::FileText(bbs.Data("userchat.255")), "hello\r");

  // Escape then 255: how the monitor ends its side.
  AppendFile(bbs.Data("userchat.3"), "\x1b\xff");
  ASSERT_TRUE(bbs.Sim.WaitFor("chat 3 ended by sysop"));
  EXPECT_EQ(ReadStatus(bbs.Data("chat3.dat")).Busy, 0);
  // With the chat over, the node refuses to type into it.
  EXPECT_EQ(bbs.Sim.Command("chat-type 3 \"late\"").rfind("error", 0), 0u);
  EXPECT_FALSE(fs::exists(bbs.Data("chat255.dat")));

  // The caller ends the next chat; as the monitor does, the old streams go first.
  fs::remove(bbs.Data("userchat.3"));
  // Without this the stream would still begin with "hello" and could not equal the single byte
  // expected below.
  fs::remove(bbs.Data("userchat.255"));
  fs::remove(bbs.Root + "temp255/chat.tmp");
  bbs.Send(3, ChatRequest);
  // Lines already waited for are used up, so this is the answer to the second request, not the
  // first one again.
  ASSERT_TRUE(bbs.Sim.WaitFor("chat 3 answered"));
  ASSERT_EQ(bbs.Sim.Command("chat-end 3"), "ok");
  // The caller's side ends with a lone 255, without the Escape that the monitor sends first.
  EXPECT_EQ(test::FileText(bbs.Data("userchat.255")), "\xff");
  EXPECT_EQ(ReadStatus(bbs.Data("chat3.dat")).Busy, 0);
}

TEST(TarponSimRun, ChatRequestRefusedUnlessTheCallerIsFree) {
  // Three separate reasons to refuse: not available, busy, and nobody logged on. Each gets its own
  // board, so one setup cannot cover for another.
  const std::vector<std::string> setups[] = {{"avail 1 0"}, {"busy 1 1"}, {"logoff 1"}};
  for (const auto& setup : setups) {
    RunningBbs bbs;
    ASSERT_TRUE(bbs.Start(1));
    ASSERT_EQ(bbs.Sim.Command("logon 1 Gina"), "ok");
    for (const std::string& line : setup) ASSERT_EQ(bbs.Sim.Command(line), "ok");
    bbs.Send(1, ChatRequest);
    ASSERT_TRUE(bbs.Sim.WaitFor("chat 1 refused")) << setup[0];
    EXPECT_FALSE(fs::exists(bbs.Root + "temp255/chat.tmp")) << setup[0];
  }
}

TEST(TarponSimRun, KickLogsTheCallerOff) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(2));
  ASSERT_EQ(bbs.Sim.Command("logon 2 Hank"), "ok");
  bbs.Send(2, SnoopStart);
  ASSERT_TRUE(bbs.Sim.WaitFor("snoop 2 made " + bbs.Pipe("2")));
  // The reader is open before the kick, so the farewell can still be read after the node has
  // closed its end and removed the name.
  PipeReader reader(bbs.Pipe("2"));
  ASSERT_TRUE(reader.ReadUntil("Main Menu"));
  bbs.Send(2, KickUser);
  ASSERT_TRUE(bbs.Sim.WaitFor("logoff 2"));
  EXPECT_TRUE(reader.ReadUntil("disconnected by the sysop"));
  Status s = ReadStatus(bbs.Data("chat2.dat"));
  EXPECT_EQ(s.Active, 0);
  EXPECT_EQ(s.User, "");
  EXPECT_FALSE(fs::exists(bbs.Pipe("2")));
}

TEST(TarponSimRun, MessagesArrivingTogetherAreAllTaken) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(1));
  ASSERT_EQ(bbs.Sim.Command("logon 1 Ivy"), "ok");
  // One append holds four messages. The waits below go forward through the output, so they also
  // prove the order. The unknown type 99 in the middle is reported with its sender and must not
  // stop the kick behind it.
  AppendFile(bbs.Queue(1), Message(SysopNode, SnoopStart) + Message(SysopNode, SnoopEnd) +
                               Message(7, 99) + Message(SysopNode, KickUser));
  for (const char* line : {"recv 1 SnoopStart", "recv 1 SnoopEnd", "recv 1 type 99 from 7",
                           "recv 1 KickUser", "logoff 1"})
    ASSERT_TRUE(bbs.Sim.WaitFor(line)) << line;
}

TEST(TarponSimRun, GhostLeavesItsRecordAndQueue) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(2));
  ASSERT_EQ(bbs.Sim.Command("logon 1 Jack"), "ok");
  ASSERT_EQ(bbs.Sim.Command("logon 2 Kim"), "ok");
  // From here on node 1 leaves its queue alone, and its record goes on saying that a caller is
  // there.
  ASSERT_EQ(bbs.Sim.Command("ghost 1"), "ok");
  bbs.Send(1, KickUser);
  bbs.Send(2, KickUser);
  // Node 2's kick is handled in the same pass as node 1's would be.
  ASSERT_TRUE(bbs.Sim.WaitFor("logoff 2"));
  // Exactly one message long: the kick lies in the queue unread.
  EXPECT_EQ(test::FileText(bbs.Queue(1)).size(), static_cast<std::size_t>(NodeMessage::Size));
  EXPECT_EQ(ReadStatus(bbs.Data("chat1.dat")).Active, 1);
  // A new caller brings the node back.
  ASSERT_EQ(bbs.Sim.Command("logon 1 Lou"), "ok");
  // The kick was still waiting and is taken once the node is back.
  ASSERT_TRUE(bbs.Sim.WaitFor("recv 1 KickUser"));
}

TEST(TarponSimRun, NodesSleepWhileNothingHappens) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(3));
  ASSERT_EQ(bbs.Sim.Command("logon 2 Rita"), "ok");
  // Queues the nodes have emptied, a chat stream and a status record lie in the watched
  // directories; none of them may keep the loop awake.
  for (int n : {1, 2, 3}) bbs.Send(n, 99);
  // WaitFor compares whole lines: a message from the sysop's node is reported without the "from"
  // part that node 7's had.
  for (const char* line : {"recv 1 type 99", "recv 2 type 99", "recv 3 type 99"})
    ASSERT_TRUE(bbs.Sim.WaitFor(line)) << line;
  AppendFile(bbs.Data("userchat.2"), "");
  // Once this is answered the simulator has caught up, so the measurement starts from a quiet
  // state.
  ASSERT_EQ(bbs.Sim.Command("ping"), "ok");
  long before = bbs.Sim.CpuTicks();
  ::poll(nullptr, 0, 1000);
  long used = bbs.Sim.CpuTicks() - before;
  // CpuTicks gives -1 when it cannot read the process, which would make the difference
  // meaningless.
  ASSERT_GE(before, 0);
  // A loop that wakes itself uses most of that second; a sleeping one next to nothing.
  EXPECT_LT(used, 25) << "clock ticks of CPU in one idle second";
}

TEST(TarponSimRun, TerminationCleansUp) {
  for (int sig : {SIGTERM, SIGINT}) {
    RunningBbs bbs;
    ASSERT_TRUE(bbs.Start(2));
    ASSERT_EQ(bbs.Sim.Command("logon 1 Max"), "ok");
    bbs.Send(1, SnoopStart);
    ASSERT_TRUE(bbs.Sim.WaitFor("snoop 1 made " + bbs.Pipe("1")));
    // 0 means the simulator caught the signal and left by itself; a process killed by it has no
    // exit code, and Signal would return -1.
    EXPECT_EQ(bbs.Sim.Signal(sig), 0);
    EXPECT_FALSE(fs::exists(bbs.Pipe("1"))) << sig;
    EXPECT_EQ(ReadStatus(bbs.Data("chat1.dat")).Active, 0) << sig;
  }
}

TEST(TarponSimRun, ControlFifoOutlivesItsWriters) {
  RunningBbs bbs;
  std::string control = bbs.Dir.Path() + "/control";
  ASSERT_TRUE(bbs.Start(2, {"--control", control}));
  EXPECT_TRUE(IsFifo(control));
  // Each line comes from a writer that opens the FIFO, writes and closes. When the last writer
  // closes, a FIFO reports end of file, so the second line is accepted only if the simulator goes
  // on listening after that.
  for (const char* line : {"logon 1 Nina\n", "logon 2 Otto\n"}) {
    int fd = ::open(control.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
    ::close(fd);
    ASSERT_TRUE(bbs.Sim.WaitFor("ok")) << line;
  }
  EXPECT_EQ(ReadStatus(bbs.Data("chat2.dat")).User, "Otto");
  int fd = ::open(control.c_str(), O_WRONLY);
  ASSERT_EQ(::write(fd, "quit\n", 5), 5);
  ::close(fd);
  // "quit" has gone through the FIFO; this closes the standard input as well and collects the exit
  // code.
  EXPECT_EQ(bbs.Sim.CloseInput(), 0);
  EXPECT_FALSE(fs::exists(control)) << "the FIFO the tool made goes with it";
}

TEST(TarponSimRun, EndOfInputEndsAScriptedRun) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(2));
  ASSERT_EQ(bbs.Sim.Command("logon 1 Pat"), "ok");
  // Sent raw because Command would add the newline and wait for an answer. The end of input has to
  // complete the line.
  ASSERT_TRUE(bbs.Sim.SendRaw("logon 2 Quinn"));  // no newline before the end
  EXPECT_EQ(bbs.Sim.CloseInput(), 0);
  EXPECT_EQ(ReadStatus(bbs.Data("chat1.dat")).Active, 0);
  // The output pipe stays open after the child has gone, so lines it wrote before its end can
  // still be read.
  EXPECT_TRUE(bbs.Sim.WaitFor("logon 2 \"Quinn\""));
}

// Calls in the whole history, however the days fall.
int64_t HistoryCalls(const std::string& file) {
  std::string b = test::FileText(file);
  int64_t calls = 0;
  // Walks whole records only; a partial one at the end adds nothing.
  for (std::size_t at = 0; at + HistoryDay::Size <= b.size(); at += HistoryDay::Size) {
    HistoryDay day;
    std::copy(b.begin() + static_cast<std::ptrdiff_t>(at),
              b.begin() + static_cast<std::ptrdiff_t>(at + HistoryDay::Size), day.Bytes.begin());
    calls += day.Calls();
  }
  return calls;
}

TEST(TarponSimRun, LivelyCallersComeByThemselves) {
  RunningBbs bbs;
  ASSERT_TRUE(bbs.Start(4, {"--mode", "lively", "--seed", "5"}));
  const int64_t callsBefore = HistoryCalls(bbs.Data("history.dat"));
  // Nobody gives a logon command here, so the wait is longer than the usual 5 seconds.
  ASSERT_TRUE(bbs.Sim.WaitForPrefix("logon ", 10000));
  // The BBS counts the call in its history.
  EXPECT_GT(HistoryCalls(bbs.Data("history.dat")), callsBefore);
  // Waiting stops at the line that matched, so that line is the last one in Seen. The reference
  // must not be used after more output is read, because Seen may then move its strings; the last
  // use comes before the "ping".
  const std::string& line = bbs.Sim.Seen.back();  // logon N "Handle"
  // "logon " is 6 characters long, and the number runs from there to the next blank: in logon 3
  // "Bob" the blank is at 7, which leaves "3".
  std::string node = line.substr(6, line.find(' ', 6) - 6);
  Status s = ReadStatus(bbs.Data("chat" + node + ".dat"));
  EXPECT_EQ(s.Active, 1);
  // Builds the line again from the record, so output and file must agree on both node and name.
  EXPECT_EQ("logon " + node + " \"" + s.User + "\"", line);
  EXPECT_EQ(s.Action, "Logging on");
  // The control channel still works in a lively run.
  ASSERT_EQ(bbs.Sim.Command("ping"), "ok");
  EXPECT_EQ(bbs.Sim.Signal(SIGTERM), 0);
  EXPECT_EQ(ReadStatus(bbs.Data("chat" + node + ".dat")).Active, 0);
}

TEST(TarponSimRun, RefusesADirectoryWithoutAUsableConfiguration) {
  TTempDir dir;
  EXPECT_EQ(RunSim({"run", dir.Path()}), 1);
  ASSERT_EQ(RunSim({"create", dir.Path(), "--history-days", "0"}), 0);
  std::string config = test::FileText(dir / "tarpon.dat");
  // Byte 0 is the length, so index 1 is the first character of the version.
  config[1] = '2';  // "2.12 A46"
  {
    // The inner block closes the file, so the changed bytes are written out before the simulator
    // reads them.
    std::ofstream out(dir / "tarpon.dat", std::ios::binary | std::ios::trunc);
    out << config;
  }
  EXPECT_EQ(RunSim({"run", dir.Path()}), 1);
  EXPECT_EQ(RunSim({"run", dir.Path(), "--mode", "sleepy"}), 1);
}

}  // namespace
}  // namespace warden::simtest
