// The real program in tmux against the node simulator in scripted mode: snooping a node,
// chatting with its user, a node that never opens its pipe, and auto-snoop.
//
// The snoop FIFOs /tmp/tarpon_<n> belong to the whole machine, so every test here uses a
// node number of its own, one no other test uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ansi_reference.h"
#include "bbs/records.h"
#include "console/ansi_colour.h"
#include "file_text.h"
#include "pane_cells.h"
#include "support/file_access.h"
#include "temp_dir.h"
#include "tmux_session.h"
#include "tools/sim_fixture.h"

namespace warden {
namespace {

using test::TTempDir;
using test::TTmuxSession;

constexpr int WaitMs = 8000;

// A BBS laid out by the simulator, its nodes running scripted; the node under test is the
// last one, so End on the node list selects it.
class TSimBbs {
 public:
  TSimBbs() = default;
  // Ended the way a BBS goes down, so the simulator takes away the FIFOs it made.
  ~TSimBbs() { Sim.Signal(SIGTERM); }
  TSimBbs(const TSimBbs&) = delete;
  TSimBbs& operator=(const TSimBbs&) = delete;

  enum class Console { Utf8, EightBit };

  bool Start(int nodes, const std::string& ini = "", Console console = Console::Utf8) {
    Node = nodes;
    Root = Dir.Path() + "/bbs/";
    std::vector<std::string> create = {"create",         Root, "--nodes", std::to_string(nodes),
                                       "--history-days", "2"};
    if (console == Console::Utf8) create.push_back("--utf8");
    if (simtest::RunSim(create) != 0) return false;
    if (!ini.empty()) std::ofstream(Root + "warden.ini") << ini;
    return Sim.Start({"run", Root}) && Sim.WaitFor("ready " + std::to_string(nodes) + " nodes");
  }

  bool Do(const std::string& command) { return Sim.Command(command) == "ok"; }
  // The report line, among those not looked at yet (a command's own answer may have
  // brought it in already) or still to come.
  bool Saw(const std::string& line, int timeoutMs = WaitMs) {
    for (; Checked < Sim.Seen.size(); ++Checked)
      if (Sim.Seen[Checked] == line) {
        ++Checked;
        return true;
      }
    const bool seen = Sim.WaitFor(line, timeoutMs);
    Checked = Sim.Seen.size();
    return seen;
  }
  std::string N() const { return std::to_string(Node); }
  std::string Log() const {
    std::string text;
    for (const std::string& line : Sim.Seen) text += line + "\n";
    return text;
  }
  // The messages the node has received so far, as the simulator reported them.
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    for (const std::string& line : Sim.Seen)
      if (line.rfind("recv ", 0) == 0) lines.push_back(line);
    return lines;
  }
  std::string Data(const std::string& name) const { return Root + "data/" + name; }

  TTempDir Dir;
  std::string Root;
  int Node = 0;
  simtest::SimProcess Sim;
  std::size_t Checked = 0;
};

// Foreground and background PC colours of one screen cell.
struct TColours {
  int Fg = 7, Bg = 0;
};

// One cell of the pane: its character and colours.
struct TShownCell {
  char32_t Ch = U' ';
  TColours Colours;
};

// A colour as tmux reports it ("31", "91", "38;5;N", the default "39" or "49") as a PC
// colour number.
int PcColour(const std::string& code, int byDefault) {
  const int n = code.size() > 5 ? std::stoi(code.substr(5)) : -1;
  if (n >= 0) return n < 8 ? PcAnsiColour[n] : n < 16 ? PcAnsiColour[n - 8] + 8 : 7;
  const int digit = code.back() - '0';
  if (digit < 0 || digit > 7) return byDefault;
  return code[0] == '9' || code.size() == 3 ? PcAnsiColour[digit] + 8 : PcAnsiColour[digit];
}

// Every cell of the screen, line by line, in PC colours; bold brightens a dark foreground.
std::vector<std::vector<TShownCell>> ScreenCells(const std::string& screen) {
  std::vector<std::vector<TShownCell>> lines;
  for (const std::vector<test::TPaneCell>& line : test::PaneCells(screen)) {
    lines.emplace_back();
    for (const test::TPaneCell& cell : line) {
      // The character, decoded from UTF-8.
      char32_t ch = static_cast<unsigned char>(cell.Glyph[0]);
      int more = ch >= 0xF0 ? 3 : ch >= 0xE0 ? 2 : ch >= 0xC0 ? 1 : 0;
      if (more > 0) ch &= 0x3F >> more;
      for (std::size_t k = 1; more > 0 && k < cell.Glyph.size(); ++k, --more)
        ch = ch << 6 | (static_cast<unsigned char>(cell.Glyph[k]) & 0x3F);
      const int fg = PcColour(cell.Fg, 7);
      lines.back().push_back({ch, {cell.Bold() && fg < 8 ? fg + 8 : fg, PcColour(cell.Bg, 0)}});
    }
  }
  return lines;
}

// The colours of every cell of line y (1-based).
std::vector<TColours> LineColours(const std::string& screen, int y) {
  std::vector<TColours> line;
  const auto lines = ScreenCells(screen);
  if (y >= 1 && y <= static_cast<int>(lines.size()))
    for (const TShownCell& cell : lines[static_cast<std::size_t>(y - 1)])
      line.push_back(cell.Colours);
  return line;
}

// Waits, bounded, for a file to be removed.
bool Gone(const std::string& name) {
  for (int waited = 0; FileIsPresent(name); waited += TTmuxSession::PollMs) {
    if (waited >= WaitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(TTmuxSession::PollMs));
  }
  return true;
}

class SnoopChatE2E : public ::testing::Test {
 protected:
  // Starts warden on the BBS and opens the command menu on the last node.
  void StartOnLastNode() {
    Session = std::make_unique<TTmuxSession>(Bbs.Root);
    ASSERT_TRUE(Session->Start()) << Session->Error();
    ASSERT_TRUE(Session->WaitForText("ARROWS/Select")) << Session->Screen();
    ASSERT_TRUE(Session->SendKeys({"End"}));
  }

  void Command(const std::string& key) {
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
    ASSERT_TRUE(Session->WaitForText("S Snoop")) << Session->Screen();
    ASSERT_TRUE(Session->Type(key));
  }

  void SnoopLastNode(const std::string& user) {
    Command("S");
    ASSERT_TRUE(Bbs.Saw("recv " + Bbs.N() + " SnoopStart"));
    ASSERT_TRUE(Bbs.Saw("snoop " + Bbs.N() + " open"));
    ASSERT_TRUE(Session->WaitForText(" User " + user)) << Session->Screen();
  }

  void BackOnMainScreen() {
    ASSERT_TRUE(Session->WaitForText("ARROWS/Select")) << Session->Screen();
  }

  TSimBbs Bbs;
  std::unique_ptr<TTmuxSession> Session;
};

TEST_F(SnoopChatE2E, SnoopShowsTheNodeAndEndsOnEscapeAltXOrKick) {
  ASSERT_TRUE(Bbs.Start(81));
  ASSERT_TRUE(Bbs.Do("logon 81 Bob"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());

  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Bob"));
  const std::string status = Session->Line(25);
  EXPECT_EQ(status.substr(0, 10), " User Bob ");
  EXPECT_EQ(status.substr(53), "ALT (C)hat (K)ick e(X)it");
  const auto bar = LineColours(Session->Screen(true), 25);
  ASSERT_GE(bar.size(), 79u);
  EXPECT_EQ(bar[1].Fg, 15);  // "User", white on blue
  EXPECT_EQ(bar[1].Bg, 1);
  EXPECT_EQ(bar[6].Fg, 14);  // the name in the highlight colour
  EXPECT_EQ(bar[53].Fg, 15);
  std::string title;
  ASSERT_TRUE(Session->Tmux({"display-message", "-p", "-t", "warden", "#{pane_title}"}, &title));
  EXPECT_EQ(title, "Warden/Snoop 81\n");

  // The node's output, colours and all, scrolls above the status line.
  ASSERT_TRUE(Bbs.Do("snoop-write 81 \"\\e[2J\\e[1;31mALERT\\e[0m from the node\""));
  ASSERT_TRUE(Session->WaitForText("ALERT from the node")) << Session->Screen();
  EXPECT_EQ(Session->Line(1), "ALERT from the node");
  EXPECT_EQ(LineColours(Session->Screen(true), 1)[0].Fg, 12);
  // Keys are not the node's: typing changes nothing there.
  ASSERT_TRUE(Session->Type("xyz"));
  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Bbs.Saw("recv 81 SnoopEnd"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
  EXPECT_EQ(Bbs.Received(), (std::vector<std::string>{"recv 81 SnoopStart", "recv 81 SnoopEnd"}));

  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Bob"));
  ASSERT_TRUE(Session->SendKeys({"M-x"}));
  ASSERT_TRUE(Bbs.Saw("recv 81 SnoopEnd"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());

  // A kick answered no, Enter on the NO it starts on, or Escape keeps watching; yes kicks
  // and ends.
  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Bob"));
  int round = 0;
  for (const std::vector<std::string>& answer :
       std::vector<std::vector<std::string>>{{"n"}, {"Enter"}, {"Escape"}}) {
    SCOPED_TRACE(answer[0]);
    ASSERT_TRUE(Session->SendKeys({"M-k"}));
    ASSERT_TRUE(Session->WaitForText("Kick Bob off node 81?")) << Session->Screen();
    ASSERT_TRUE(Session->SendKeys(answer));
    const std::string mark = "still watching " + std::to_string(++round);
    ASSERT_TRUE(Bbs.Do("snoop-write 81 \"" + mark + "\""));
    ASSERT_TRUE(Session->WaitForText(mark)) << Session->Screen();
    EXPECT_EQ(Session->Screen().find("Kick Bob"), std::string::npos);
  }
  ASSERT_TRUE(Session->SendKeys({"M-k"}));
  ASSERT_TRUE(Session->WaitForText("Kick Bob off node 81?")) << Session->Screen();
  ASSERT_TRUE(Session->Type("y"));
  ASSERT_TRUE(Bbs.Saw("recv 81 KickUser"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
  // Only the yes kicked.
  const std::vector<std::string> got = Bbs.Received();
  EXPECT_EQ(std::count(got.begin(), got.end(), "recv 81 KickUser"), 1);
}

TEST_F(SnoopChatE2E, SnoopEndsByItselfWhenTheCallerHangsUp) {
  ASSERT_TRUE(Bbs.Start(85));
  ASSERT_TRUE(Bbs.Do("logon 85 Fay"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());
  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Fay"));
  ASSERT_TRUE(Bbs.Do("logoff 85"));
  // The node's goodbye still reaches the screen; the next look at the node ends the watch
  // and says why, over the node's last screen, before the node list comes back.
  ASSERT_TRUE(Session->WaitForText("Thanks for calling, Fay!")) << Session->Screen();
  ASSERT_TRUE(Session->WaitForText("User has logged off node 85", WaitMs)) << Session->Screen();
  EXPECT_EQ(Session->Screen().find("ARROWS/Select"), std::string::npos);
  ASSERT_TRUE(Session->SendKeys({"Enter"}));
  ASSERT_TRUE(Session->WaitForText("ARROWS/Select", WaitMs)) << Session->Screen();
  EXPECT_EQ(Session->Line(10 + 5), "   85    Waiting                   Waiting");
  // Nobody is left to tell that the watch is over.
  ASSERT_TRUE(Bbs.Do("ping"));
  EXPECT_EQ(Bbs.Received(), std::vector<std::string>{"recv 85 SnoopStart"});
}

TEST_F(SnoopChatE2E, NodeThatNeverOpensItsPipe) {
  // A pipe left behind by an earlier run that was killed would be connected to at once.
  unlink(SnoopPipeName(82).c_str());
  ASSERT_TRUE(Bbs.Start(82));
  ASSERT_TRUE(Bbs.Do("logon 82 Eve"));
  // A dead node keeps its record but reads its queue no more.
  ASSERT_TRUE(Bbs.Do("ghost 82"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());
  ASSERT_NO_FATAL_FAILURE(Command("S"));
  ASSERT_TRUE(Session->WaitForText("Requesting snoop session for node 82")) << Session->Screen();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(Session->WaitForText("Unable to establish a session.  Try again", 10000))
      << Session->Screen();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(5000));
  ASSERT_TRUE(Session->SendKeys({"Enter"}));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
  // The request was made; nothing ended a session that never began.
  const auto queue = test::FileText(Bbs.Root + "temp82/chat.tmp");
  ASSERT_EQ(queue.size(), static_cast<std::size_t>(NodeMessage::Size));
  EXPECT_EQ(static_cast<uint8_t>(queue[NodeMessage::OffType]), SnoopStart);
}

TEST_F(SnoopChatE2E, ChatBothWaysInColourWithWordWrap) {
  ASSERT_TRUE(Bbs.Start(83));
  ASSERT_TRUE(Bbs.Do("logon 83 Carol"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());

  // From a snoop: the chat keeps the snoop's status line below it.
  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Carol"));
  ASSERT_TRUE(Session->SendKeys({"M-c"}));
  ASSERT_TRUE(Bbs.Saw("recv 83 ChatRequest"));
  ASSERT_TRUE(Bbs.Saw("chat 83 answered"));
  ASSERT_TRUE(Session->WaitForText("Chat mode engaged")) << Session->Screen();
  EXPECT_FALSE(FileIsPresent(Bbs.Data("chat255.dat"))) << "the pseudo-node outlived the request";
  EXPECT_EQ(Session->Line(1).substr(0, 40), " Chat mode engaged with Carol on node 83");
  EXPECT_EQ(Session->Line(1).substr(70), "ESC/Quit");
  EXPECT_EQ(Session->Line(25).substr(0, 12), " User Carol ");

  ASSERT_TRUE(Bbs.Do("chat-type 83 \"hello\\r\""));
  ASSERT_TRUE(Session->WaitForText("hello")) << Session->Screen();
  const std::string typed = std::string(70, 'a') + " wordyabcd";
  ASSERT_TRUE(Session->Type(typed));
  ASSERT_TRUE(Session->WaitForText("wordyabcd")) << Session->Screen();
  EXPECT_EQ(Session->Line(3), "hello");
  EXPECT_EQ(Session->Line(4), std::string(70, 'a'));
  EXPECT_EQ(Session->Line(5), "wordyabcd");
  const std::string screen = Session->Screen(true);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(LineColours(screen, 3)[x].Fg, 11) << x;
  EXPECT_EQ(LineColours(screen, 4)[0].Fg, 9);
  EXPECT_EQ(LineColours(screen, 5)[8].Fg, 9);
  // Every key reached the node, in order.
  std::string got;
  ASSERT_TRUE(Bbs.Sim.WaitForLine(
      [&got](const std::string& line) {
        const std::string prefix = "chat 83 got \"";
        if (line.rfind(prefix, 0) == 0)
          got += line.substr(prefix.size(), line.size() - prefix.size() - 1);
        return got.size() >= 80;
      },
      WaitMs));
  Bbs.Checked = Bbs.Sim.Seen.size();
  EXPECT_EQ(got, typed);

  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Bbs.Saw("chat 83 ended by sysop")) << Bbs.Log() << Session->Screen();
  // The streams go once the node has read the end.
  EXPECT_TRUE(Gone(Bbs.Data("userchat.83")));
  EXPECT_TRUE(Gone(Bbs.Data("userchat.255")));
  // Back in the snoop, which ends as usual.
  EXPECT_EQ(Session->Line(25).substr(0, 12), " User Carol ");
  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Bbs.Saw("recv 83 SnoopEnd"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());

  // From the node list; the user's Escape is nothing, the end byte ends it.
  ASSERT_NO_FATAL_FAILURE(Command("C"));
  ASSERT_TRUE(Bbs.Saw("chat 83 answered"));
  ASSERT_TRUE(Session->WaitForText("Chat mode engaged")) << Session->Screen();
  ASSERT_TRUE(Bbs.Do("chat-type 83 \"\\eok\""));
  ASSERT_TRUE(Session->WaitForText("ok")) << Session->Screen();
  EXPECT_EQ(Session->Line(3), "ok");
  ASSERT_TRUE(Bbs.Do("chat-end 83"));
  ASSERT_TRUE(Bbs.Saw("chat 83 ended by user"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());

  // A user in a door cannot be asked.
  ASSERT_TRUE(Bbs.Do("busy 83 1"));
  const std::size_t asked = Bbs.Received().size();
  ASSERT_NO_FATAL_FAILURE(Command("C"));
  ASSERT_TRUE(Session->WaitForText("User is not available for chat (in chat or door?)"))
      << Session->Screen();
  ASSERT_TRUE(Session->SendKeys({"Enter"}));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
  ASSERT_TRUE(Bbs.Do("ping"));
  EXPECT_EQ(Bbs.Received().size(), asked) << "the node was asked all the same";
}

// The demo BBS's console is UTF-8, and so is what the sysop types: the node, which
// speaks code page 437, gets "caf" and 0x82, and the sysop sees "café".
TEST_F(SnoopChatE2E, ChatTypedInUTF8ReachesTheNodeInCodePage437) {
  ASSERT_TRUE(Bbs.Start(87));
  ASSERT_TRUE(Bbs.Do("logon 87 Carol"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());
  ASSERT_NO_FATAL_FAILURE(Command("C"));
  ASSERT_TRUE(Bbs.Saw("chat 87 answered"));
  ASSERT_TRUE(Session->WaitForText("Chat mode engaged")) << Session->Screen();

  ASSERT_TRUE(Session->Type("caf\xc3\xa9!"));
  ASSERT_TRUE(Session->WaitForText("caf\xc3\xa9!")) << Session->Screen();
  EXPECT_EQ(Session->Line(3), "caf\xc3\xa9!");
  std::string got;
  const std::string want = "caf\\x82!";  // as the simulator quotes the bytes
  ASSERT_TRUE(Bbs.Sim.WaitForLine(
      [&](const std::string& line) {
        const std::string prefix = "chat 87 got \"";
        if (line.rfind(prefix, 0) == 0)
          got += line.substr(prefix.size(), line.size() - prefix.size() - 1);
        return got.size() >= want.size();
      },
      WaitMs))
      << Bbs.Log();
  Bbs.Checked = Bbs.Sim.Seen.size();
  EXPECT_EQ(got, want);

  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Bbs.Saw("chat 87 ended by sysop")) << Bbs.Log() << Session->Screen();
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
}

TEST_F(SnoopChatE2E, AutoSnoopTakesEachNewSessionOnce) {
  ASSERT_TRUE(Bbs.Start(84, "[General]\nautosnoop=1\n"));
  Session = std::make_unique<TTmuxSession>(Bbs.Root);
  ASSERT_TRUE(Session->Start()) << Session->Error();
  ASSERT_TRUE(Session->WaitForText("ARROWS/Select")) << Session->Screen();
  ASSERT_TRUE(Bbs.Do("logon 84 Dave"));
  ASSERT_TRUE(Bbs.Saw("recv 84 SnoopStart"));
  ASSERT_TRUE(Session->WaitForText(" User Dave")) << Session->Screen();
  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Bbs.Saw("recv 84 SnoopEnd"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
  // The next refreshes see the same session and leave it alone.
  EXPECT_FALSE(Bbs.Saw("recv 84 SnoopStart", 6000));
}

// A caller's ANSI text may try to switch modes on the sysop's terminal: lock the
// keyboard, turn on local echo, reverse the screen, stop key repeat, turn on focus reports,
// bracketed paste or margins. None of that may reach the terminal; hiding the cursor may,
// and the cursor is back when the snoop ends. On a console that is not UTF-8, the C1 bytes
// that start sequences there never reach it either.
TEST_F(SnoopChatE2E, NodeCannotSwitchModesOrSendC1BytesToTheSysopsTerminal) {
  ASSERT_TRUE(Bbs.Start(88, "", TSimBbs::Console::EightBit));
  ASSERT_TRUE(Bbs.Do("logon 88 Eve"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());
  auto cursorShown = [this] {
    std::string flag;
    return Session->Tmux({"display-message", "-p", "-t", "warden", "#{cursor_flag}"}, &flag) &&
           flag == "1\n";
  };
  // Every byte warden writes to its terminal, as the pane receives it.
  const std::string written = Bbs.Root + "written.bin";
  ASSERT_TRUE(Session->Tmux({"pipe-pane", "-t", "warden", "-o", "cat >> '" + written + "'"}));
  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Eve"));
  ASSERT_TRUE(cursorShown());

  const std::string modes = "\\e[2h\\e[12l\\e[?5h\\e[?8l\\e[?1004h\\e[?2004h\\e[?69h";
  ASSERT_TRUE(
      Bbs.Do("snoop-write 88 \"" + modes + "\\e[?25lmodes sent\\x9b31mA\\x9d0;t\\x07B\\x90qC\""));
  ASSERT_TRUE(Session->WaitForText("modes sent")) << Session->Screen();
  EXPECT_FALSE(cursorShown());
  ASSERT_TRUE(Session->SendKeys({"Escape"}));
  ASSERT_TRUE(Bbs.Saw("recv 88 SnoopEnd"));
  ASSERT_NO_FATAL_FAILURE(BackOnMainScreen());
  EXPECT_TRUE(cursorShown());
  ASSERT_TRUE(Session->Tmux({"pipe-pane", "-t", "warden"}));

  // The pane's copy goes through a pipe: wait, bounded, until it holds the snoop's end.
  std::string bytes;
  for (int waited = 0;; waited += TTmuxSession::PollMs) {
    bytes = test::FileText(written);
    if (bytes.find("\x1b[?25h") != std::string::npos || waited >= WaitMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(TTmuxSession::PollMs));
  }
  ASSERT_NE(bytes.find("modes sent"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[?25h", bytes.find("modes sent")), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[?25l"), std::string::npos);
  for (const char* mode :
       {"\x1b[2h", "\x1b[12l", "\x1b[?5h", "\x1b[?8l", "\x1b[?1004h", "\x1b[?2004h", "\x1b[?69h"})
    EXPECT_EQ(bytes.find(mode), std::string::npos) << mode + 1;
  for (char c1 : {'\x9b', '\x9d', '\x90'})
    EXPECT_EQ(bytes.find(c1), std::string::npos) << static_cast<int>(static_cast<uint8_t>(c1));
}

// Published BBS art (the examples Debian's ansilove package ships), drawn through a snoop,
// shows on a UTF-8 terminal cell for cell what a PC terminal with ANSI.SYS shows for it:
// the block characters, the colours, and the control codes without an action (hearts,
// a music note, the bar) as their glyphs, with the cursor never falling behind them. A
// BBS sends a file up to the SUB that ends it, never the SAUCE record after it.
TEST_F(SnoopChatE2E, PublishedArtShowsAsOnAPcTerminal) {
  const std::string examples = "/usr/share/doc/ansilove/examples";
  std::vector<std::string> files;
  if (FILE* list = popen(("find " + examples + " -name '*.ans' | sort").c_str(), "r")) {
    char name[512];
    while (std::fgets(name, sizeof name, list) != nullptr) {
      std::string file = name;
      if (!file.empty() && file.back() == '\n') file.pop_back();
      files.push_back(file);
    }
    pclose(list);
  }
  ASSERT_GE(files.size(), 5u) << "the art comes with ansilove (scripts/install-deps.sh)";
  ASSERT_TRUE(Bbs.Start(86));
  ASSERT_TRUE(Bbs.Do("logon 86 Artist"));
  ASSERT_NO_FATAL_FAILURE(StartOnLastNode());
  ASSERT_NO_FATAL_FAILURE(SnoopLastNode("Artist"));
  bool someGlyph = false;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string art = test::FileText(file);
    art = art.substr(0, art.find('\x1a'));
    // Each picture on a cleared window, as a BBS shows one.
    art = "\x1b[0m\x1b[2J" + art;
    ansiref::Screen reference(80, 24);
    reference.Feed(art);
    // In pieces, as the simulator's command lines are at most 4 KiB; a sequence cut
    // between two of them is put together again as between two reads of the pipe.
    std::string word;
    for (std::size_t at = 0; at < art.size(); ++at) {
      const auto b = static_cast<unsigned char>(art[at]);
      if (b >= 0x20 && b < 0x7f && b != '\\' && b != '"') {
        word += art[at];
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        word += hex;
      }
      if (word.size() >= 3000 || at + 1 == art.size()) {
        ASSERT_TRUE(Bbs.Do("snoop-write 86 \"" + word + "\""));
        word.clear();
      }
    }
    for (int y = 0; y < 24; ++y) someGlyph |= reference.Text(y).find("\u2665") != std::string::npos;
    const bool same = test::WaitFor([&] {
      const std::string screen = Session->Screen();
      std::string wanted;
      for (int y = 0; y < 24; ++y) wanted += reference.Text(y) + "\n";
      return screen.substr(0, wanted.size()) == wanted;
    });
    const auto cells = ScreenCells(Session->Screen(true));
    ASSERT_GE(cells.size(), 24u);
    int differing = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 80; ++x) {
        const ansiref::Cell& want = reference.At(x, y);
        const auto& line = cells[static_cast<std::size_t>(y)];
        const TShownCell got =
            x < static_cast<int>(line.size()) ? line[static_cast<std::size_t>(x)] : TShownCell{};
        const bool blank = want.Glyph == U' ' || want.Glyph == U'\u00a0';
        const int wantBg = (want.Attr >> 4) & 7, wantFg = want.Attr & 15;
        if (got.Ch != want.Glyph || got.Colours.Bg != wantBg ||
            (!blank && got.Colours.Fg != wantFg)) {
          if (++differing <= 5)
            ADD_FAILURE() << "line " << y + 1 << " column " << x + 1 << ": U+" << std::hex
                          << static_cast<uint32_t>(got.Ch) << " fg " << got.Colours.Fg << " bg "
                          << got.Colours.Bg << ", wanted U+" << static_cast<uint32_t>(want.Glyph)
                          << " fg " << wantFg << " bg " << wantBg;
        }
      }
    }
    EXPECT_TRUE(same) << Session->Screen();
    EXPECT_EQ(differing, 0);
  }
  // The art holds control codes drawn as glyphs (cl!-al05's hearts and bars).
  EXPECT_TRUE(someGlyph);
}

}  // namespace
}  // namespace warden
