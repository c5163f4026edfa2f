// What a node sends its caller, drawn on the reference model of a PC terminal with ANSI.SYS:
// "\e[J" clears the whole screen whatever its parameter, as the monitor's emulator does.
#include "tarpon_sim/node_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ansi_reference/ansi_reference.h"

namespace warden {
namespace {

// The screen a PC caller's terminal shows; lines are 1-based here, as the screens number
// them.
class TCallerScreen {
 public:
  void Feed(const std::string& bytes) { Screen.Feed(bytes); }
  // Line y (1-based) without its trailing blanks, as UTF-8.
  std::string Line(int y) const { return Screen.Text(y - 1); }
  // How many cells of line y (1-based) its text takes.
  std::size_t Width(int y) const {
    std::size_t cells = 0;
    for (char c : Line(y)) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return cells;
  }

 private:
  ansiref::Screen Screen{80, 25};
};

const char* const Areas[] = {"Main menu",         "Reading messages",  "Posting a message",
                             "Downloading files", "Uploading files",   "Listing files",
                             "Playing doors",     "Reading bulletins", "Writing e-mail",
                             "Who's online"};

TEST(NodeScreens, EveryAreaKeepsItsHeaderAndPromptThroughItsActivity) {
  for (const char* action : Areas) {
    TCallerScreen screen;
    screen.Feed(TNodeScreens::Screen(3, "Bob", action));
    const std::string header = screen.Line(2);
    const std::string prompt = screen.Line(23);
    EXPECT_NE(header.find("Tarpon BBS"), std::string::npos) << action;
    for (int step = 0; step < 12; ++step) {
      // The caller's key echoed at the prompt, then what the BBS shows next.
      screen.Feed(TNodeScreens::Activity(action, step));
      EXPECT_EQ(screen.Line(2), header) << action << " step " << step;
      EXPECT_EQ(screen.Line(23), prompt) << action << " step " << step;
    }
    for (int y = 1; y <= 24; ++y) EXPECT_LE(screen.Width(y), 80u) << action << " line " << y;
  }
}

TEST(NodeScreens, ActivityShowsTheAreasOwnWork) {
  struct Case {
    const char* Action;
    int Step;
    int Line;
    std::string Want;
  };
  const Case cases[] = {
      {"Downloading files", 0, 20, "  Sending ZIPUTIL2.ZIP"},
      {"Uploading files", 0, 20, "  Receiving ZIPUTIL2.ZIP"},
      {"Downloading files", 9, 20, "  Sending ZIPUTIL2.ZIP"},
      {"Reading messages", 1, 6, "  From: Bit Bucket"},
      {"Playing doors", 1, 17, "  Pirates! You fight them off."},
  };
  for (const Case& c : cases) {
    TCallerScreen screen;
    screen.Feed(TNodeScreens::Screen(1, "Ann", c.Action));
    screen.Feed(TNodeScreens::Activity(c.Action, c.Step));
    EXPECT_EQ(screen.Line(c.Line).substr(0, c.Want.size()), c.Want) << c.Action;
  }
}

TEST(NodeScreens, WhoIsOnlineListsEveryNodeInUse) {
  struct Case {
    std::vector<WhoEntry> Who;
    std::vector<std::string> Rows;  // lines 6 on
  };
  const Case cases[] = {
      {{{1, "Alice", "Reading messages"}, {2, "Bob", "Who's online"}, {7, "Carl", "Playing doors"}},
       {"  1     Alice                     Reading messages",
        "  2     Bob                       Who's online",
        "  7     Carl                      Playing doors"}},
      // The node's own record not read yet: its caller is still listed.
      {{{5, "Dora", "Main menu"}},
       {"  5     Dora                      Main menu",
        "  2     Bob                       Who's online"}},
      {{}, {"  2     Bob                       Who's online"}},
  };
  for (const Case& c : cases) {
    TCallerScreen screen;
    screen.Feed(TNodeScreens::Screen(2, "Bob", "Who's online", c.Who));
    EXPECT_EQ(screen.Line(5), "  Node  User                      Doing");
    for (std::size_t i = 0; i < c.Rows.size(); ++i)
      EXPECT_EQ(screen.Line(6 + static_cast<int>(i)), c.Rows[i]);
    EXPECT_EQ(screen.Line(6 + static_cast<int>(c.Rows.size())), "");
  }
  // A full BBS does not run into the prompt line.
  std::vector<WhoEntry> many;
  for (int n = 1; n <= 40; ++n) many.push_back({n, "User", "Main menu"});
  TCallerScreen screen;
  screen.Feed(TNodeScreens::Screen(2, "Bob", "Who's online", many));
  EXPECT_EQ(screen.Line(22), "  17    User                      Main menu");
  EXPECT_EQ(screen.Line(23).substr(0, 23), "Press Enter to continue");
}

}  // namespace
}  // namespace warden
