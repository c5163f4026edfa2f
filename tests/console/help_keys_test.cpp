#include "console/help_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/key_feed.h"
#include "console/test_console.h"
#include "file_text.h"

namespace warden {
namespace {

std::string ReadmeText() {
  const char* source = std::getenv("WARDEN_SOURCE");
  if (source == nullptr) return "";
  return test::FileText(std::string(source) + "/README.md");
}

std::string Trim(const std::string& text) {
  const size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// The rows of the README's key table right below the line `intro`: its two cells each,
// without the backticks that only format them there. Empty when there is no such table.
std::vector<std::pair<std::string, std::string>> ReadmeRows(const std::string& readme,
                                                            const std::string& intro) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(readme);
  std::string line;
  while (std::getline(lines, line) && line != intro) {
  }
  if (line != intro) return rows;
  while (std::getline(lines, line) && line.empty()) {
  }
  if (line != "| Key | Action |" || !std::getline(lines, line) || line != "|---|---|") return rows;
  while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
    std::string plain;
    for (char c : line)
      if (c != '`') plain += c;
    // "| keys | action |": the keys hold no " | ", the action may not either.
    const size_t split = plain.find(" | ", 2);
    if (split == std::string::npos || plain.size() < 2 || plain.substr(plain.size() - 2) != " |")
      break;
    rows.emplace_back(Trim(plain.substr(2, split - 2)),
                      Trim(plain.substr(split + 3, plain.size() - split - 5)));
  }
  return rows;
}

TEST(HelpKeys, ReadmeTablesSayWhatTheHelpBoxesShow) {
  const std::string readme = ReadmeText();
  ASSERT_FALSE(readme.empty()) << "README.md not found through WARDEN_SOURCE";
  for (const THelpTable& table : HelpTables()) {
    SCOPED_TRACE(table.ReadmeIntro);
    const auto rows = ReadmeRows(readme, table.ReadmeIntro);
    ASSERT_EQ(rows.size(), table.Keys.size()) << "the README's table differs in length";
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].first, table.Keys[i].Keys) << "row " << i + 1;
      EXPECT_EQ(rows[i].second, table.Keys[i].Action) << "row " << i + 1;
    }
  }
}

// The comparison above would pass on two empty lists: it must see a difference.
TEST(HelpKeys, TheReadmeReaderSeesARowThatDiffers) {
  const std::string readme =
      "Intro:\n\n| Key | Action |\n|---|---|\n| `F1` or ? | this list |\n| X | other |\n\nEnd\n";
  const auto rows = ReadmeRows(readme, "Intro:");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"F1 or ?", "this list"}));
  EXPECT_EQ(rows[1].first, "X");
  EXPECT_TRUE(ReadmeRows(readme, "Missing:").empty());
}

TEST(HelpKeys, EveryScreenHasItsTableAndEveryTableFitsTheScreen) {
  const HelpScreen screens[] = {
      HelpScreen::Main,       HelpScreen::CommandMenu, HelpScreen::Snoop,
      HelpScreen::Chat,       HelpScreen::Directory,   HelpScreen::Session,
      HelpScreen::Scrollback, HelpScreen::BookEditor,  HelpScreen::UploadBrowser,
      HelpScreen::Transfer,   HelpScreen::CallersLog};
  EXPECT_EQ(HelpTables().size(), std::size(screens));
  for (HelpScreen screen : screens) {
    const THelpTable& table = HelpTableOf(screen);
    SCOPED_TRACE(table.Title);
    EXPECT_EQ(table.Screen, screen);
    EXPECT_FALSE(table.Keys.empty());
    const std::vector<std::string> lines = HelpLines(table, HelpTextWidth);
    // Frame, blank line and hint: four lines more than the keys, within 25.
    EXPECT_LE(lines.size() + 4, 25u);
    for (const std::string& line : lines)
      EXPECT_LE(line.size(), static_cast<size_t>(HelpTextWidth)) << line;
  }
}

TEST(HelpKeys, LinesKeepTheKeyColumnAndWrapTheAction) {
  static constexpr THelpKey keys[] = {
      {"arrows, Home, End, PgUp, PgDn, Ins, Del", "short"},
      {"Q", "one two three four five six seven eight nine ten eleven twelve"},
  };
  const THelpTable table{HelpScreen::Main, " T ", "T:", keys};
  const std::vector<std::string> lines = HelpLines(table, 40);
  const std::vector<std::string> want = {
      "arrows, Home, End,   short",
      "PgUp, PgDn, Ins, Del ",
      "Q                    one two three four",
      "                     five six seven",
      "                     eight nine ten",
      "                     eleven twelve",
  };
  EXPECT_EQ(lines, want);
}

TEST(ShowHelp, ShowsTheKeysAndAnyKeyBringsTheScreenBack) {
  for (const std::string& close : {std::string("x"), Ext(Key::F1), std::string("\r")}) {
    TestConsole tc;
    for (int y = 1; y <= 25; ++y)
      tc->WriteXY(1, y, static_cast<uint8_t>(y % 16), std::string(80, static_cast<char>('a' + y)));
    tc->CursorXY(7, 9);
    tc->SetTextAttr(0x4E);
    std::vector<std::string> before;
    for (int y = 1; y <= 25; ++y) before.push_back(tc.Line(y));
    // The key after the one that closes the box is not eaten with it.
    KeyFeed keys(tc.Con, close + "z");
    // The program's own keyboard, which outlives the box's and shares what it read.
    TInput& keyboard = keys.Keyboard();
    THelpBox box(tc.Con);
    box.Open(HelpScreen::Snoop);
    std::string shown;
    for (int y = 1; y <= 25; ++y) shown += tc.Line(y) + "\n";
    for (const THelpKey& key : HelpTableOf(HelpScreen::Snoop).Keys)
      EXPECT_NE(shown.find(key.Keys), std::string::npos) << key.Keys;
    EXPECT_NE(shown.find("Keys: Snoop"), std::string::npos);
    box.Close();
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(tc.Line(y), before[static_cast<size_t>(y - 1)]) << y;

    ShowHelp(tc.Con, HelpScreen::Main);
    for (int y = 1; y <= 25; ++y) {
      EXPECT_EQ(tc.Line(y), before[static_cast<size_t>(y - 1)]) << y;
      EXPECT_EQ(tc.AttrAt(40, y), y % 16) << y;
    }
    EXPECT_EQ(tc->CursorX, 7);
    EXPECT_EQ(tc->CursorY, 9);
    EXPECT_EQ(tc->TextAttr, 0x4E);
    EXPECT_EQ(keyboard.ReadKey(), 'z');
  }
}

}  // namespace
}  // namespace warden
