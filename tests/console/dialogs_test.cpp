#include "console/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/ansi_colour.h"
#include "console/input.h"
#include "console/key_feed.h"
#include "console/test_console.h"

namespace warden {
namespace {

const std::string Esc = "\x1b";
const std::string Down = Ext(Key::Down), Left = Ext(Key::Left), Right = Ext(Key::Right);

// One run of characters the console sent at a place in an attribute.
struct TDraw {
  int X, Y;
  uint8_t Attr;
  std::string Text;
};

// Replays the cursor moves and colour changes of console output, collecting what was
// drawn where: enough to see what a dialog showed before it restored the screen.
std::vector<TDraw> Draws(const std::string& out) {
  std::vector<TDraw> draws;
  int x = 1, y = 1, fg = 7, bg = 0;
  bool inRun = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(out[i]);
    if (c == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
      inRun = false;
      size_t end = i + 2;
      while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
      if (end >= out.size()) break;
      const std::string params = out.substr(i + 2, end - i - 2);
      std::vector<int> nums;
      size_t from = 0;
      for (;;) {
        const size_t semi = params.find(';', from);
        const std::string part = params.substr(from, semi - from);
        nums.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        if (semi == std::string::npos) break;
        from = semi + 1;
      }
      if (out[end] == 'H') {
        y = nums.size() > 0 ? nums[0] : 1;
        x = nums.size() > 1 ? nums[1] : 1;
      } else if (out[end] == 'm') {
        for (int n : nums) {
          if (n == 0) fg = 7, bg = 0;
          if (n == 1) fg |= 8;
          if (n == 5) bg |= 8;
          if (n >= 30 && n <= 37) fg = (fg & 8) | PcAnsiColour[n - 30];
          if (n >= 40 && n <= 47) bg = (bg & 8) | PcAnsiColour[n - 40];
        }
      }
      i = end;
      continue;
    }
    if (c == 0x1B) {  // other escapes: the title up to its BEL, a character set, ...
      inRun = false;
      if (i + 1 < out.size() && out[i + 1] == ']') {
        while (i < out.size() && out[i] != '\a') ++i;
      } else {
        i += (i + 1 < out.size() && out[i + 1] == '(') ? 2 : 1;
      }
      continue;
    }
    if (c < 32) {
      inRun = false;
      continue;
    }
    if (!inRun) draws.push_back({x, y, static_cast<uint8_t>(bg << 4 | fg), ""});
    inRun = true;
    draws.back().Text += static_cast<char>(c);
    ++x;
  }
  return draws;
}

enum class Match { Prefix, Whole };

// Whether a run starting with `text` (or exactly `text`) was drawn there in `attr`.
bool Drew(const std::vector<TDraw>& draws, int x, int y, uint8_t attr, const std::string& text,
          Match match = Match::Prefix) {
  for (const TDraw& d : draws) {
    if (d.X != x || d.Y != y || d.Attr != attr) continue;
    if (match == Match::Whole ? d.Text == text : d.Text.rfind(text, 0) == 0) return true;
  }
  return false;
}

std::vector<std::string> Screen(const TestConsole& tc) {
  std::vector<std::string> lines;
  for (int y = 1; y <= tc.Con.ScreenRows; ++y) {
    std::string line = tc.Line(y);
    for (int x = 1; x <= 80; ++x) line += static_cast<char>(tc.AttrAt(x, y));
    lines.push_back(line);
  }
  return lines;
}

// Something to cover, so that restoring the screen is visible.
void Background(TestConsole& tc) {
  for (int y = 1; y <= tc->ScreenRows; ++y) {
    tc->WriteXY(1, y, static_cast<uint8_t>(y % 16),
                std::string(80, static_cast<char>('a' + y % 26)));
  }
  tc->CursorXY(5, 6);
  tc->SetTextAttr(0x4E);
}

// The background drawn, its screen kept and the output cleared, so that what a dialog
// draws over it reads alone and the screen can be compared with it afterwards.
std::vector<std::string> OverBackground(TestConsole& tc) {
  Background(tc);
  const std::vector<std::string> before = Screen(tc);
  tc.ClearOutput();
  return before;
}

const std::string Message20 = "Calculating stats...";

TEST(ShowMsgBox, NoticeStaysWithItsLayout) {
  for (int rows : {25, 50}) {
    SCOPED_TRACE(rows);
    TestConsole tc;
    tc->SetScreenSize(rows);
    Background(tc);
    KeyFeed keys(tc.Con, "");
    EXPECT_TRUE(ShowMsgBox(tc.Con, MsgNotice, Message20));
    const int v = rows == 50 ? 12 : 0;
    // Box from column 29 to 52 and line 10 to 14, style 6 frame with a shadow.
    EXPECT_EQ(tc->ReadCharXY(29, 10 + v), 0xDB);
    EXPECT_EQ(tc->ReadCharXY(52, 10 + v), 0xDC);
    EXPECT_EQ(tc->ReadCharXY(29, 14 + v), 0xDF);
    EXPECT_EQ(tc->ReadCharXY(52, 14 + v), 0xDB);
    EXPECT_EQ(tc.Line(10 + v).substr(37, 6), " Info ");
    EXPECT_EQ(tc.AttrAt(38, 10 + v), 0x71);
    EXPECT_EQ(tc.Line(12 + v).substr(28, 24), "\xDB " + Message20 + " \xDB");
    EXPECT_EQ(tc.AttrAt(31, 12 + v), 0x70);
    EXPECT_EQ(tc.AttrAt(53, 12 + v), 0);  // shadow
    EXPECT_EQ(tc.AttrAt(28, 12 + v), (12 + v) % 16);
    EXPECT_EQ(tc.Line(15 + v)[28], static_cast<char>('a' + (15 + v) % 26));
    // Cursor and attribute are put back.
    EXPECT_EQ(tc->CursorX, 5);
    EXPECT_EQ(tc->CursorY, 6);
    EXPECT_EQ(tc->TextAttr, 0x4E);
  }
}

TEST(ShowMsgBox, BoxesThatRestoreTheScreen) {
  struct Case {
    int Type;
    std::string Keys;
    int BottomLine;
    std::vector<TDraw> Shown;
  };
  const std::vector<Case> cases = {
      {MsgPassing, "", 14, {{31, 12, 0x70, Message20}}},
      {MsgOk, "x", 15, {{31, 12, 0x70, Message20}, {39, 14, 0x1E, " OK "}}},
      {MsgYesNo,
       "y",
       15,
       {{31, 12, 0x70, Message20}, {36, 14, 0x1E, " YES "}, {41, 14, 0x71, " NO "}}},
      {MsgYesNo, " \r", 15, {{41, 14, 0x1E, " NO "}, {36, 14, 0x71, " YES "}}},
  };
  for (int rows : {25, 50}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.Type << " rows " << rows);
      TestConsole tc;
      tc->SetScreenSize(rows);
      const std::vector<std::string> before = OverBackground(tc);
      KeyFeed keys(tc.Con, c.Keys);
      ShowMsgBox(tc.Con, c.Type, Message20);
      const int v = rows == 50 ? 12 : 0;
      const std::vector<TDraw> draws = Draws(tc.Output());
      for (const TDraw& d : c.Shown) {
        EXPECT_TRUE(Drew(draws, d.X, d.Y + v, d.Attr, d.Text)) << d.Text;
      }
      EXPECT_TRUE(Drew(draws, 30, c.BottomLine + v, 120, "\xDC\xDC\xDC"));
      EXPECT_EQ(Screen(tc), before);
      EXPECT_EQ(tc->CursorX, 5);
      EXPECT_EQ(tc->CursorY, 6);
      EXPECT_EQ(tc->TextAttr, 0x4E);
    }
  }
}

TEST(ShowMsgBox, ButtonsFollowTheMessageLength) {
  // " OK " at x + (n - 4) / 2 + 2 and the yes/no pair at x + (n - 9) / 2 + 2.
  struct Case {
    std::string Text;
    int OkX, YesX;
  };
  const std::vector<Case> cases = {
      {"Unable to connect", 38, 36}, {"No", 39, 37}, {std::string(60, 'm'), 39, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    for (int type : {MsgOk, MsgYesNo}) {
      TestConsole tc;
      tc.ClearOutput();
      KeyFeed keys(tc.Con, "\r");
      ShowMsgBox(tc.Con, type, c.Text);
      const std::vector<TDraw> draws = Draws(tc.Output());
      const int x = (80 - (static_cast<int>(c.Text.size()) + 2)) / 2;
      EXPECT_TRUE(Drew(draws, x + 2, 12, 0x70, c.Text));
      if (type == MsgOk) {
        EXPECT_TRUE(Drew(draws, c.OkX, 14, 0x1E, " OK "));
      } else {
        EXPECT_TRUE(Drew(draws, c.YesX, 14, 0x1E, " YES "));
        EXPECT_TRUE(Drew(draws, c.YesX + 5, 14, 0x71, " NO "));
      }
    }
  }
}

TEST(ShowMsgBox, YesNoAnswers) {
  struct Case {
    std::string Name, Keys;
    bool Result;
  };
  const std::vector<Case> cases = {
      {"y", "y", true},
      {"Y", "Y", true},
      {"enter on the first showing", "\r", true},
      {"left then enter", Left + "\r", true},
      {"right, left, enter", Right + Left + "\r", true},
      {"n", "n", false},
      {"N", "N", false},
      {"right then enter", Right + "\r", false},
      {"space then enter", " \r", false},
      {"space twice then enter", "  \r", true},
      {"other keys ignored", "q7" + Down + "\r", true},
      // ESC followed by ":" reaches the box as ":" and then ESC: the Escape answers no.
      {"escape answers no", Esc + ":\r", false},
      {"escape after moving to yes", Left + Esc + ":y", false},
      {"end of input answers no", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyFeed keys(tc.Con, c.Keys);
    EXPECT_EQ(ShowMsgBox(tc.Con, MsgYesNo, "Save changes?"), c.Result);
  }
}

// The questions that act on a live user or delete start on NO: Enter alone, or Escape,
// does nothing; only Y or a move to YES does. Escape is told apart from no.
TEST(AskYesNo, StartsWhereAskedAndTellsEscapeApart) {
  struct Case {
    std::string Name;
    StartOn Start;
    std::string Keys;
    Answer Result;
  };
  const std::vector<Case> cases = {
      {"enter on no", StartOn::No, "\r", Answer::No},
      {"escape on no", StartOn::No, Esc + ":", Answer::Escape},
      {"left then enter", StartOn::No, Left + "\r", Answer::Yes},
      {"space then enter", StartOn::No, " \r", Answer::Yes},
      {"y", StartOn::No, "y", Answer::Yes},
      {"n", StartOn::No, "n", Answer::No},
      {"enter on yes", StartOn::Yes, "\r", Answer::Yes},
      {"escape on yes", StartOn::Yes, Esc + ":", Answer::Escape},
      {"end of input", StartOn::No, "", Answer::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    const std::vector<std::string> before = OverBackground(tc);
    KeyFeed keys(tc.Con, c.Keys);
    EXPECT_EQ(AskYesNo(tc.Con, "Kick Fred Smith off node 3?", c.Start), c.Result);
    // The first showing highlights the button it starts on.
    const std::vector<TDraw> draws = Draws(tc.Output());
    const int n = 27, x = (80 - (n + 2)) / 2, b = (n - 9) / 2;
    bool firstChosen = false;
    for (const TDraw& d : draws) {
      if (d.Attr != 0x1E || d.Y != 14) continue;
      firstChosen = c.Start == StartOn::No ? (d.X == x + b + 7 && d.Text == " NO ")
                                           : (d.X == x + b + 2 && d.Text == " YES ");
      break;
    }
    EXPECT_TRUE(firstChosen);
    EXPECT_EQ(Screen(tc), before);
  }
}

TEST(FitQuestion, CutsTheTargetToTheBox) {
  EXPECT_EQ(FitQuestion("Kick ", "Fred Smith", " off node 3?", true),
            "Kick Fred Smith off node 3?");
  const std::string longName(100, 'x');
  const std::string fitted = FitQuestion("Delete entry 12, ", longName, "?", true);
  EXPECT_EQ(fitted.size(), static_cast<size_t>(MaxMsgText));
  EXPECT_EQ(fitted.substr(0, 17), "Delete entry 12, ");
  EXPECT_EQ(fitted.back(), '?');
  // A name's control bytes cannot reach the terminal.
  EXPECT_EQ(FitQuestion("Kick ", "A\x1b[2JB", "?", true), "Kick A\xFA[2JB?");
}

TEST(ShowMsgLines, EveryLineInOneBoxAndTheScreenBack) {
  TestConsole tc;
  const std::vector<std::string> before = OverBackground(tc);
  KeyFeed keys(tc.Con, "x");
  const std::string second = "The name could not be found";
  ShowMsgLines(tc.Con, {"Unable to connect to nowhere.invalid:23", second, std::string(90, 'w')});
  const std::vector<TDraw> draws = Draws(tc.Output());
  // Centred on the longest line, cut to 76: the box spans the screen.
  EXPECT_TRUE(Drew(draws, 3, 12, 0x70, "Unable to connect to nowhere.invalid:23", Match::Whole));
  EXPECT_TRUE(Drew(draws, 3, 13, 0x70, second, Match::Whole));
  EXPECT_TRUE(Drew(draws, 3, 14, 0x70, std::string(76, 'w'), Match::Whole));
  EXPECT_TRUE(Drew(draws, 39, 16, 0x1E, " OK "));
  EXPECT_EQ(Screen(tc), before);
}

TEST(ShowMsgBox, OkDiscardsKeysTypedAhead) {
  // More keys than one read of the keyboard takes: every one of them is gone afterwards.
  TestConsole tc;
  KeyFeed keys(tc.Con, "abc" + std::string(300, 'z'));
  EXPECT_TRUE(ShowMsgBox(tc.Con, MsgOk, "Node 3 is not in use"));
  TInput& after = keys.Keyboard();
  EXPECT_EQ(after.ReadKey(), 0);
  EXPECT_FALSE(after.InputOpen);
}

TEST(ShowBarMenu, ItemsAndTheKeyReturned) {
  const std::string mainMenu = "S-Snoop|C-User Chat|K-Kick User|G-Kill Ghost|";
  struct Case {
    std::string Name, Keys;
    uint8_t Result;
  };
  const std::vector<Case> cases = {
      {"enter on the first", "\r", 'S'},
      {"down then enter", Down + "\r", 'C'},
      {"hot key", "k", 'K'},
      {"hot key after moving", Down + Down + Down + "g", 'G'},
      {"escape", Down + Esc, 27},
      {"end of input", "", 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    const std::vector<std::string> before = OverBackground(tc);
    KeyFeed keys(tc.Con, c.Keys);
    EXPECT_EQ(ShowBarMenu(tc.Con, 10, mainMenu), c.Result);
    EXPECT_EQ(Screen(tc), before);
    const std::vector<TDraw> draws = Draws(tc.Output());
    EXPECT_TRUE(Drew(draws, 31, 11, 27, " S Snoop            "));
    EXPECT_TRUE(Drew(draws, 31, 12, 112, " C User Chat        "));
    EXPECT_TRUE(Drew(draws, 31, 13, 112, " K Kick User        "));
    EXPECT_TRUE(Drew(draws, 31, 14, 112, " G Kill Ghost       "));
    EXPECT_TRUE(Drew(draws, 30, 10, 127, "\xDB\xDF"));  // top of the box
    EXPECT_TRUE(Drew(draws, 31, 15, 120, "\xDC\xDC"));  // bottom, line + items + 1
    EXPECT_FALSE(Drew(draws, 5, 25, 15, ""));           // no help line
  }
}

TEST(ShowBarMenu, DescriptionSplitting) {
  struct Case {
    std::string Name, Description;
    std::vector<std::string> Rows;  // lines 6 on
  };
  const std::vector<Case> cases = {
      {"last item without its bar", "A-One|B-Two", {" A One              "}},
      // 18 label characters after " L " would overwrite the right frame column.
      {"label cut to the item width",
       "L-" + std::string(25, 'x') + "|",
       {" L " + std::string(17, 'x')}},
      {"two items", "A-Alpha|B-Beta|", {" A Alpha            ", " B Beta             "}},
      {"key only", "Q|", {" Q                  "}},
      {"empty items skipped", "||X-Ten|", {" X Ten              "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    tc.ClearOutput();
    KeyFeed keys(tc.Con, "");
    ShowBarMenu(tc.Con, 5, c.Description);
    const std::vector<TDraw> draws = Draws(tc.Output());
    for (size_t j = 0; j < c.Rows.size(); ++j) {
      EXPECT_TRUE(Drew(draws, 31, 6 + static_cast<int>(j), 112, c.Rows[j], Match::Whole))
          << c.Rows[j];
    }
    // The box ends right below the last item.
    const int bottom = 6 + static_cast<int>(c.Rows.size());
    EXPECT_TRUE(Drew(draws, 31, bottom, 120, "\xDC\xDC"));
    EXPECT_FALSE(Drew(draws, 31, bottom + 1, 120, "\xDC\xDC"));
  }
}

TEST(ShowBarMenu, ItemsThatWouldLeaveTheScreenAreDropped) {
  std::string description;
  for (char k = 'A'; k <= 'Z'; ++k) description += std::string(1, k) + "-Item|";
  TestConsole tc;
  tc.ClearOutput();
  KeyFeed keys(tc.Con, "Y");  // line 20 has room for items A-D only
  EXPECT_EQ(ShowBarMenu(tc.Con, 20, description), 27);
  const std::vector<TDraw> draws = Draws(tc.Output());
  EXPECT_TRUE(Drew(draws, 31, 24, 112, " D Item"));
  EXPECT_TRUE(Drew(draws, 31, 25, 120, "\xDC\xDC"));
}

TEST(AskTransferType, ChoiceAndCancel) {
  struct Case {
    std::string Name, Keys;
    int Result;
  };
  const std::vector<Case> cases = {
      {"enter on download", "\r", 1},    {"down to upload", Down + "\r", 2},
      {"searched by typing", "up\r", 2}, {"escape", Down + Esc, 0},
      {"end of input", Down, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    const std::vector<std::string> before = OverBackground(tc);
    KeyFeed keys(tc.Con, c.Keys);
    EXPECT_EQ(AskTransferType(tc.Con), c.Result);
    EXPECT_EQ(Screen(tc), before);
    const std::vector<TDraw> draws = Draws(tc.Output());
    EXPECT_TRUE(Drew(draws, 32, 11, 0x71, " Transfer Type "));
    EXPECT_TRUE(Drew(draws, 31, 12, 31, " Zmodem: Download "));
    EXPECT_TRUE(Drew(draws, 31, 13, 113, " Zmodem: Upload "));
    EXPECT_TRUE(Drew(draws, 30, 14, 127, "\xDF"));
  }
}

}  // namespace
}  // namespace warden

namespace warden {
namespace {

// A notice that goes on by itself: with nobody at the keyboard it closes after its time,
// and the screen under it comes back. Real time: the notice's own time-out is what is
// tested.
TEST(ShowMsgBoxForTiming, ClosesByItselfAfterItsTime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // a keyboard that is there but never typed on
  TestConsole tc;
  TInput idle(fds[0], fds[0]);
  tc->SetKeyboard(&idle);
  Background(tc);
  const std::vector<std::string> before = Screen(tc);
  const auto start = std::chrono::steady_clock::now();
  ShowMsgBoxFor(tc.Con, "User has logged off node 3", 300);
  const auto took = std::chrono::steady_clock::now() - start;
  tc->SetKeyboard(nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(Screen(tc), before);
}

}  // namespace
}  // namespace warden
