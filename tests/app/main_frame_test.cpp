#include "app/main_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "console/test_console.h"

namespace warden {
namespace {

constexpr char Rule = static_cast<char>(196);

// Line y of the mirror with the rule character written as '-'.
std::string Shown(const TestConsole& tc, int y) {
  std::string text = tc.Line(y);
  for (char& c : text)
    if (c == Rule) c = '-';
  return text;
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { DrawMainFrame(tc.Con); }
  TestConsole tc;
};

TEST_F(MainFrameTest, TextsAtTheirColumns) {
  struct Case {
    int Line;
    std::string Text;  // columns 1-80
  } cases[] = {
      {10, "- ### -- User -------------------- Action ------------------------------------- "},
      {17, "----------- Today ------ Total  Hourly ------------------ Weekly - Monthly ---- "},
      {18, "     Calls" + std::string(70, ' ')},
      {19, " New Users" + std::string(70, ' ')},
      {20, " Msg Posts" + std::string(70, ' ')},
      {21, "    Emails" + std::string(70, ' ')},
      {22, " Downloads" + std::string(70, ' ')},
      {23,
       "   Uploads" + std::string(22, ' ') + "A12345678901P12345678901  SMTWTFS  JFMAMJJASOND "},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(tc, c.Line), c.Text) << "line " << c.Line;
  // The list rows, the line between and the line above the key help are empty.
  for (int line : {11, 12, 13, 14, 15, 16, 24})
    EXPECT_EQ(tc.Line(line), std::string(80, ' ')) << "line " << line;
}

// Headings bright and labels plain, each in one colour: no letter stands out as a key
// to press, since pressing these letters does nothing.
TEST_F(MainFrameTest, AttributesOfRulesHeadingsAndAxes) {
  struct Cell {
    int X, Y;
    uint8_t Attr;
  } cells[] = {
      {1, 10, 0x08},  {79, 10, 0x08}, {3, 10, 0x0F},  {4, 10, 0x0F},  {10, 10, 0x0F},
      {11, 10, 0x0F}, {36, 10, 0x0F}, {41, 10, 0x0F}, {13, 17, 0x0F}, {14, 17, 0x0F},
      {68, 17, 0x0F}, {74, 17, 0x0F}, {78, 17, 0x08}, {2, 19, 0x07},  {3, 19, 0x07},
      {6, 19, 0x07},  {7, 19, 0x07},  {2, 20, 0x07},  {6, 20, 0x07},  {6, 18, 0x07},
      {33, 23, 0x09}, {34, 23, 0x07}, {45, 23, 0x09}, {56, 23, 0x07},
  };
  for (const Cell& c : cells)
    EXPECT_EQ(tc.AttrAt(c.X, c.Y), c.Attr) << "column " << c.X << " line " << c.Y;
}

TEST_F(MainFrameTest, KeyHelpOnBlue) {
  const std::string line = tc.Line(25);
  EXPECT_EQ(line.substr(10, 8), "ESC/Quit");
  EXPECT_EQ(line.substr(23, 13), "ARROWS/Select");
  EXPECT_EQ(line.substr(41, 12), "ENTER/Select");
  EXPECT_EQ(line.substr(57, 14), "SPACE/Terminal");
  EXPECT_EQ(static_cast<uint8_t>(line[0]), 177);
  EXPECT_EQ(static_cast<uint8_t>(line[78]), 177);
  EXPECT_EQ(tc.AttrAt(1, 25), 0x19);
  EXPECT_EQ(tc.AttrAt(79, 25), 0x19);
  for (int x : {11, 13, 15, 24, 42, 58, 71}) EXPECT_EQ(tc.AttrAt(x, 25), 0x1F) << "column " << x;
  for (int x : {14, 30, 47, 63}) EXPECT_EQ(tc.AttrAt(x, 25), 0x17) << "column " << x;
  // Every cell between the shade blocks has the blue background.
  for (int x = 1; x <= 79; ++x) EXPECT_EQ(tc.AttrAt(x, 25) & 0x70, 0x10) << "column " << x;
}

TEST_F(MainFrameTest, BannerFillsTheTopLinesOnly) {
  int drawn = 0;
  for (int line = 1; line <= 9; ++line)
    for (char c : tc.Line(line)) drawn += c != ' ';
  EXPECT_GT(drawn, 200);  // block letters, not an empty banner
  EXPECT_EQ(tc.Line(1), std::string(80, ' '));
  EXPECT_NE(tc.Line(8).find("Tarpon"), std::string::npos);
}

}  // namespace
}  // namespace warden
