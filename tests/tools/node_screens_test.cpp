// What a node sends its caller, drawn on a small model of an ANSI.SYS-style screen: "\e[J"
// clears the whole screen whatever its parameter, as the monitor's emulator does.
#include "tarpon_sim/node_screens.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace warden {
namespace {

class TMiniScreen {
 public:
  TMiniScreen() { Clear(); }

  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
        if (end == bytes.size()) return;
        Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end;
      } else if (c == '\r') {
        X = 0;
      } else if (c == '\n') {
        if (++Y == Rows) {
          for (int y = 1; y < Rows; ++y) Lines[y - 1] = Lines[y];
          Lines[Rows - 1] = std::string(Cols, ' ');
          Y = Rows - 1;
        }
      } else if (c == '\b') {
        if (X > 0) --X;
      } else {
        if (X < Cols) Lines[Y][X++] = c;
      }
    }
  }

  // Line y (1-based) without its trailing blanks.
  std::string Line(int y) const {
    std::string l = Lines[y - 1];
    return l.substr(0, l.find_last_not_of(' ') + 1);
  }

 private:
  static constexpr int Cols = 80, Rows = 25;

  void Clear() {
    for (std::string& l : Lines) l = std::string(Cols, ' ');
    X = Y = 0;
  }

  void Csi(const std::string& params, char final) {
    std::vector<int> p;
    std::size_t at = 0;
    while (at <= params.size()) {
      std::size_t semi = params.find(';', at);
      if (semi == std::string::npos) semi = params.size();
      p.push_back(semi > at ? std::stoi(params.substr(at, semi - at)) : 0);
      at = semi + 1;
    }
    auto arg = [&p](std::size_t k) { return k < p.size() && p[k] > 0 ? p[k] : 1; };
    switch (final) {
      case 'H':
        Y = std::min(arg(0), Rows) - 1;
        X = std::min(arg(1), Cols) - 1;
        break;
      case 'J':
        Clear();
        break;
      case 'K':
        for (int x = X; x < Cols; ++x) Lines[Y][x] = ' ';
        break;
      default:
        break;
    }
  }

  std::array<std::string, Rows> Lines;
  int X = 0, Y = 0;
};

const char* const Areas[] = {"Main menu",         "Reading messages",  "Posting a message",
                             "Downloading files", "Uploading files",   "Listing files",
                             "Playing doors",     "Reading bulletins", "Writing e-mail",
                             "Who's online"};

TEST(NodeScreens, EveryAreaKeepsItsHeaderAndPromptThroughItsActivity) {
  for (const char* action : Areas) {
    TMiniScreen screen;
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
    for (int y = 1; y <= 24; ++y) EXPECT_LE(screen.Line(y).size(), 80u) << action << " line " << y;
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
    TMiniScreen screen;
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
    TMiniScreen screen;
    screen.Feed(TNodeScreens::Screen(2, "Bob", "Who's online", c.Who));
    EXPECT_EQ(screen.Line(5), "  Node  User                      Doing");
    for (std::size_t i = 0; i < c.Rows.size(); ++i)
      EXPECT_EQ(screen.Line(6 + static_cast<int>(i)), c.Rows[i]);
    EXPECT_EQ(screen.Line(6 + static_cast<int>(c.Rows.size())), "");
  }
  // A full BBS does not run into the prompt line.
  std::vector<WhoEntry> many;
  for (int n = 1; n <= 40; ++n) many.push_back({n, "User", "Main menu"});
  TMiniScreen screen;
  screen.Feed(TNodeScreens::Screen(2, "Bob", "Who's online", many));
  EXPECT_EQ(screen.Line(22), "  17    User                      Main menu");
  EXPECT_EQ(screen.Line(23).substr(0, 23), "Press Enter to continue");
}

}  // namespace
}  // namespace warden
