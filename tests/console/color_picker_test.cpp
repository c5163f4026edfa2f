#include "console/color_picker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"

namespace warden {
namespace {

const std::string Up = Ext(Key::Up), Down = Ext(Key::Down), Left = Ext(Key::Left),
                  Right = Ext(Key::Right);

std::string Repeat(const std::string& keys, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += keys;
  return out;
}

TEST(ColorPicker, GridShowsEveryColourWithTheFrameOnTheChoice) {
  struct Case {
    int Foreground, Background;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {14, 1}, {15, 7}, {7, 4}}) {
    SCOPED_TRACE(testing::Message() << c.Foreground << "," << c.Background);
    TestConsole tc;
    KeyFeed keys(tc.Con, "");
    TInput& keyboard = keys.Keyboard();
    TColorPicker picker(tc.Con, keyboard);
    picker.Draw(c.Foreground, c.Background, 127);

    for (int b = 0; b < 8; ++b) {
      for (int f = 0; f < 16; ++f) {
        // The frame covers the squares around the choice.
        if (std::abs(f - c.Foreground) <= 2 && std::abs(b - c.Background) <= 1) continue;
        EXPECT_EQ(tc->ReadCharXY(33 + f, 9 + b), 0xFE);
        EXPECT_EQ(tc.AttrAt(33 + f, 9 + b), b * 16 + f);
      }
    }
    const int x = c.Foreground + 31, y = c.Background + 8;
    const std::vector<std::vector<TCell>> frame = {
        {{15, 0xDB}, {0x7F, 0xDF}, {0x7F, 0xDF}, {0x7F, 0xDF}, {0x78, 0xDC}},
        {{15, 0xDB}, {0x7F, ' '}, {0, 0}, {0x7F, ' '}, {0x78, 0xDB}},
        {{0x7F, 0xDF}, {0x78, 0xDC}, {0x78, 0xDC}, {0x78, 0xDC}, {0x78, 0xDB}},
    };
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (row == 1 && col == 2) continue;  // the chosen square itself
        EXPECT_EQ(tc->Cell(x + col, y + row), frame[row][col]) << "frame " << row << "," << col;
      }
    }
    const uint8_t chosen = static_cast<uint8_t>(c.Background * 16 + c.Foreground);
    EXPECT_EQ(tc->Cell(33 + c.Foreground, 9 + c.Background), (TCell{chosen, 0xFE}));
    EXPECT_EQ(tc.Line(18).substr(36, 8), " Sample ");
    EXPECT_EQ(tc.AttrAt(37, 18), chosen);
    // The inside of the box that the grid does not cover is the face colour.
    EXPECT_EQ(tc->Cell(31, 17), (TCell{127, ' '}));
  }
}

TEST(ColorPicker, KeysMoveTheChoiceWithinTheGrid) {
  struct Case {
    std::string Name;
    uint8_t Start;
    std::string Keys;
    uint8_t Result;
  };
  const std::vector<Case> cases = {
      {"enter keeps the colour", 0x1E, "\r", 0x1E},
      {"enter drops blink", 0x9E, "\r", 0x1E},
      {"escape keeps blink too", 0x9E, Right + "\x1b", 0x9E},
      {"end of input keeps the colour", 0x1E, Right + Down, 0x1E},
      {"right and down", 0x00, Right + Right + Down + "\r", 0x12},
      {"left and up", 0x35, Left + Up + "\r", 0x24},
      {"stops at the left and top", 0x00, Left + Up + "\r", 0x00},
      {"stops at the right and bottom", 0x7F, Right + Down + "\r", 0x7F},
      {"walks the whole grid", 0x00, Repeat(Right, 20) + Repeat(Down, 10) + "\r", 0x7F},
      {"other keys ignored", 0x11, "ab " + Ext(Key::Home) + "\r", 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    tc->WriteXY(1, 10, 0x4E, std::string(80, 'x'));
    std::vector<std::string> before;
    for (int y = 1; y <= 25; ++y) before.push_back(tc.Line(y));
    KeyFeed keys(tc.Con, c.Keys);
    TInput& keyboard = keys.Keyboard();
    TColorPicker picker(tc.Con, keyboard);
    EXPECT_EQ(picker.Pick(c.Start), c.Result);
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(tc.Line(y), before[static_cast<size_t>(y - 1)]);
    EXPECT_EQ(tc.AttrAt(40, 10), 0x4E);
  }
}

}  // namespace
}  // namespace warden
