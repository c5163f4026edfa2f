// The scrollback viewer on the console mirror: where it opens, its status line and
// position bar, the paging keys, and the screen put back cell for cell on Escape.
#include "terminal/scrollback_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "file_size_limit.h"
#include "file_text.h"
#include "support/text_utils.h"
#include "temp_dir.h"

namespace warden {
namespace {

// Shared fixture. `Tc->` reaches the console's own members, while `Tc.` asks the test wrapper what
// is on the screen or was sent out. Columns and rows are counted from 1 in calls such as AttrAt,
// but a string from Line is indexed from 0, so substr(57, 10) covers columns 58 to 67.
class ScrollbackViewerTest : public ::testing::Test {
 protected:
  // History lines "History NNN" 0..count-1, then a session screen that is not blank.
  void Fill(int count) {
    // Each line is written on row 1 and then put in the history from there. Padding to 80
    // overwrites the whole row, so nothing of an earlier text stays in the next history line.
    for (int i = 0; i < count; ++i) {
      Tc->WriteXY(1, 1, 7, PadRight("History " + PadLeft(IntToText(i), 3, '0'), 80));
      Tc->AddLine(1);
    }
    Tc->ClearScreen();
    for (int y = 1; y <= 24; ++y) Tc->WriteXY(1, y, 0x1E, "Screen line " + IntToText(y));
    Tc->WriteXY(1, 25, 0x3F, PadRight(" status bar", 80));
    // The window leaves out row 25, the status bar. Its 24 rows are what the viewer takes into the
    // history when ScrollEnabled is on, and the odd cursor place (7, 9) lets a test notice a
    // cursor that was not put back.
    Tc->SetWindow(1, 1, 80, 24, false);
    Tc->CursorXY(7, 9);
  }

  std::string Shown(int y) { return Tc.Trimmed(y); }

  TestConsole Tc;
};

TEST_F(ScrollbackViewerTest, EmptyHistorySaysSoAndLeavesTheScreen) {
  Tc->WriteXY(1, 3, 7, "keep");
  // The single key closes the message; without it the call would have nothing to end its wait. The
  // message is then looked for in the output sent, as it is no longer on the screen when
  // ShowScrollback returns.
  KeyFeed keys(Tc.Con, " ");
  TInput& keyboard = keys.Keyboard();
  ShowScrollback(Tc.Con, keyboard);
  EXPECT_NE(Tc.Output().find("No scrollback data"), std::string::npos);
  EXPECT_EQ(Shown(3), "keep");
}

// The state is set by hand so that the first drawing can be checked without entering the key loop.
TEST_F(ScrollbackViewerTest, OpensAtTheEndWithStatusAndBar) {
  Fill(100);
  // With capture on, opening the viewer adds the 24 window lines to the history. Off, the newest
  // index stays count - 1, here 99.
  Tc->ScrollEnabled = false;
  // A keyboard without descriptors is enough here, because keys are handed straight to HandleKey
  // and nothing is read.
  TInput keyboard{-1, -1};
  TScrollbackViewer viewer(Tc.Con, keyboard);
  // What Show does before its loop.
  viewer.Page = 21;
  viewer.Bottom = 99;
  viewer.Top = 78;
  viewer.DrawScrollbackStatus();
  viewer.DrawScrollbackLines();
  viewer.DrawPosition();
  EXPECT_EQ(Shown(1), "History 078");
  EXPECT_EQ(Shown(22), "History 099");
  EXPECT_EQ(Tc.Line(23), std::string(80, static_cast<char>(220)));
  EXPECT_EQ(Tc.Line(25), std::string(80, static_cast<char>(223)));
  const std::string status = Tc.Line(24);
  EXPECT_EQ(status.substr(0, 11), " Scrollback");
  // Both figures are indexes counted from 0, so 100 lines end at 99. The position is padded on its
  // left and the newest index on its right, which keeps the slash in place while the view moves.
  EXPECT_EQ(status.substr(68, 11), "(  99/99  )");
  EXPECT_EQ(Tc.AttrAt(70, 24), 0x71);
  // All ten bar cells at the end of the history.
  const std::string bar = "\xb0\xb1\xb2\xdb\xb0\xb1\xb2\xdb\xb1\xb2";
  EXPECT_EQ(status.substr(57, 10), bar);
  EXPECT_EQ(Tc.AttrAt(58, 24), 0x01);
  EXPECT_EQ(Tc.AttrAt(67, 24), 0x1B);

  // Home: lines 0..21 of 100, two cells.
  viewer.HandleKey(0, Key::Home);
  viewer.DrawPosition();
  EXPECT_EQ(Shown(1), "History 000");
  EXPECT_EQ(Tc.Line(24).substr(69, 4), "  21");
  EXPECT_EQ(Tc.Line(24).substr(57, 10), "\xb0\xb1" + std::string(8, '\xb0'));
  // Column 59 is the second and last lit cell, column 60 the first unlit one. The characters alone
  // would not tell them apart reliably, since an unlit cell uses the same 0xB0 as the first lit
  // one.
  EXPECT_EQ(Tc.AttrAt(59, 24), 0x01);
  EXPECT_EQ(Tc.AttrAt(60, 24), 0x08);
}

TEST_F(ScrollbackViewerTest, ThePositionInTheFirstTenthStillDrawsOneCell) {
  Fill(500);
  Tc->ScrollEnabled = false;
  TInput keyboard{-1, -1};
  TScrollbackViewer viewer(Tc.Con, keyboard);
  viewer.Bottom = 21;
  viewer.DrawScrollbackStatus();
  viewer.DrawPosition();
  EXPECT_EQ(viewer.BarCells, 1);
  // All ten characters are equal here, so only the attributes in the next two checks show that one
  // cell is lit.
  EXPECT_EQ(Tc.Line(24).substr(57, 10), std::string(10, '\xb0'));
  EXPECT_EQ(Tc.AttrAt(58, 24), 0x01);
  EXPECT_EQ(Tc.AttrAt(59, 24), 0x08);
  EXPECT_EQ(Tc.Line(24).substr(68, 11), "(  21/499 )");
}

TEST_F(ScrollbackViewerTest, PagingKeysMoveByTheirAmounts) {
  Fill(100);
  Tc->ScrollEnabled = false;
  TInput keyboard{-1, -1};
  TScrollbackViewer v(Tc.Con, keyboard);
  v.Bottom = 99;
  v.Top = 78;
  struct Step {
    uint8_t Key, Scan;
    int Top, Bottom;
  };
  // The steps run on one viewer, so each starts where the last one ended. PgUp moves by 21 and
  // keeps the old top line as the new bottom one (78 to 57), while PgDn moves by 22 to wholly new
  // lines (0 to 22). From 56, PgDn therefore lands exactly on 78. The two Spaces widen the view to
  // 75..99, then cut it from below to 75..96.
  const Step steps[] = {
      {0, Key::PgUp, 57, 78}, {0, Key::Up, 56, 77}, {0, Key::PgDn, 78, 99}, {0, Key::Down, 78, 99},
      {0, Key::Home, 0, 21},  {0, Key::Up, 0, 21},  {0, Key::PgUp, 0, 21},  {0, Key::PgDn, 22, 43},
      {0, Key::End, 78, 99},  {' ', 0, 75, 99},     {' ', 0, 75, 96},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(v.HandleKey(s.Key, s.Scan));
    EXPECT_EQ(v.Top, s.Top) << int(s.Scan);
    EXPECT_EQ(v.Bottom, s.Bottom) << int(s.Scan);
  }
  // False is the sign to leave the viewer; the other keys above return true even when the view
  // could not move.
  EXPECT_FALSE(v.HandleKey(27, 0));
}

TEST_F(ScrollbackViewerTest, HidingTheStatusAtTheEndShows25Lines) {
  Fill(100);
  Tc->ScrollEnabled = false;
  KeyFeed keys(Tc.Con, " \x1b");
  TInput& keyboard = keys.Keyboard();
  // The image must be taken before Show, which draws over all 25 rows, including the status bar
  // outside the session's window.
  ScreenImage before;
  Tc->GetScreenImage(1, 1, 80, 25, before);
  TScrollbackViewer v(Tc.Con, keyboard);
  v.Show();
  EXPECT_EQ(v.Page, 24);
  // Space frees the three status rows. At the end there is nothing newer to fill them with, so Top
  // goes back by three, from 78 to 75, and Bottom stays.
  EXPECT_EQ(v.Top, 75);
  EXPECT_EQ(v.Bottom, 99);
  ScreenImage after;
  Tc->GetScreenImage(1, 1, 80, 25, after);
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x)
      EXPECT_EQ(after.Cells[y - 1][x - 1], before.Cells[y - 1][x - 1]) << x << "," << y;
  EXPECT_EQ(Tc->WindowBottom, 24);
  EXPECT_EQ(Tc->CursorX, 7);
  EXPECT_EQ(Tc->CursorY, 9);
}

TEST_F(ScrollbackViewerTest, AShortHistoryLeavesTheLinesBelowIt) {
  Fill(10);
  Tc->ScrollEnabled = false;
  KeyFeed keys(Tc.Con, Ext(Key::PgUp) + Ext(Key::Home) + "\x1b");
  TInput& typed = keys.Keyboard();
  TScrollbackViewer viewer(Tc.Con, typed);
  viewer.Show();
  // Ten lines do not fill the page, so neither PgUp nor Home can move the view, and Bottom must
  // stay at the last real line, 9, rather than Top + 21.
  EXPECT_EQ(viewer.Top, 0);
  EXPECT_EQ(viewer.Bottom, 9);
}

TEST_F(ScrollbackViewerTest, TheStatusShownAgainOverAShortHistoryKeepsItsLines) {
  // Hiding the status area and showing it again over a history that fits on one page
  // keeps showing every line, and the position stays within the history.
  struct Case {
    int Count;
    int Bottom;  // after Space, Space
  };
  // With 23 lines the view starts at 1..22. Hiding the status moves Top to 0, and showing it again
  // leaves 0..21, one line short of the newest. With 100 lines it goes 78..99, 75..99, 75..96. Up
  // to 22 lines fit whole, so Bottom returns to the last one.
  const Case cases[] = {{1, 0}, {2, 1}, {10, 9}, {22, 21}, {23, 21}, {25, 21}, {100, 96}};
  for (const Case& c : cases) {
    TestConsole tc;
    for (int i = 0; i < c.Count; ++i) {
      tc->WriteXY(1, 1, 7, "History " + IntToText(i));
      tc->AddLine(1);
    }
    TInput keyboard{-1, -1};
    TScrollbackViewer v(tc.Con, keyboard);
    v.Page = 21;
    v.Bottom = c.Count - 1;
    v.Top = std::max(c.Count - 22, 0);
    v.DrawScrollbackStatus();
    v.HandleKey(' ', 0);
    v.HandleKey(' ', 0);
    v.DrawPosition();
    EXPECT_EQ(v.Bottom, c.Bottom) << c.Count;
    // Bottom - Top is 21 once the history fills the 22 rows, and count - 1 below that.
    EXPECT_EQ(v.Bottom - v.Top, std::min(c.Count - 1, 21)) << c.Count;
    EXPECT_EQ(tc.Line(24).substr(69, 4), PadLeft(IntToText(c.Bottom), 4)) << c.Count;
    EXPECT_GE(v.BarCells, 1) << c.Count;
    EXPECT_LE(v.BarCells, 10) << c.Count;
    // Down cannot take the view past the newest line.
    for (int i = 0; i < 30; ++i) v.HandleKey(0, Key::Down);
    // Thirty steps are more than enough: the widest gap left by the two Spaces is three lines, so
    // the remaining presses test the stop at the end.
    EXPECT_EQ(v.Bottom, c.Count - 1) << c.Count;
    EXPECT_LE(v.Top, v.Bottom) << c.Count;
  }
}

TEST_F(ScrollbackViewerTest, CapturedScreenJoinsTheHistoryOnOpening) {
  Fill(5);
  Tc->ScrollEnabled = true;
  KeyFeed keys(Tc.Con, "\x1b");
  TInput& keyboard = keys.Keyboard();
  // Clearing drops what Fill sent, so the status text found below can only come from the viewer.
  Tc.ClearOutput();
  ShowScrollback(Tc.Con, keyboard);
  // While the viewer was open, the 24 lines of the session's window were the newest
  // history lines (indexes 5 to 28)...
  const std::string shown = Tc.Output();
  // The search for the position starts at the status title, as the same characters might occur
  // earlier in the output. Five old lines and 24 captured ones make 28 the newest index.
  const size_t status = shown.find(" Scrollback");
  ASSERT_NE(status, std::string::npos);
  EXPECT_NE(shown.find("  28", status), std::string::npos) << "the position is the newest";
  // ...and they are on the screen again, not left behind as copies in the history.
  EXPECT_EQ(Tc->ScrollCount, 5);
  EXPECT_EQ(Shown(1), "Screen line 1");
}

TEST_F(ScrollbackViewerTest, OpeningTheViewerTwiceLeavesEachLineOnceInTheHistory) {
  Fill(5);
  Tc->ScrollEnabled = true;
  for (int i = 0; i < 2; ++i) {
    // Each opening gets its own feed holding one Escape, so the second viewer does not depend on
    // keys left by the first.
    KeyFeed keys(Tc.Con, "\x1b");
    TInput& keyboard = keys.Keyboard();
    ShowScrollback(Tc.Con, keyboard);
  }
  // The screen scrolls away as the session goes on: each of its lines is kept once.
  for (int i = 0; i < 24; ++i) Tc->ScrollWindow();
  ASSERT_EQ(Tc->ScrollCount, 5 + 24);
  for (int n = 1; n <= Tc->ScrollCount; ++n) {
    std::string line;
    for (int x = 0; x < 13; ++x) line.push_back(static_cast<char>(Tc->ScrollLine(n)[x].Ch));
    const std::string want = n <= 5 ? "History " + PadLeft(IntToText(n - 1), 3, '0') + "  "
                                    : PadRight("Screen line " + IntToText(n - 5), 13);
    EXPECT_EQ(line, want) << n;
  }
}

// A history whose line i reads `texts[i % n]`, at the top of an otherwise blank line.
void FillWith(TestConsole& tc, int count, const std::vector<std::string>& texts) {
  for (int i = 0; i < count; ++i) {
    // Padding matters when a shorter text follows a longer one, as the blanks must wipe the rest
    // of the row.
    tc->WriteXY(1, 1, 7, PadRight(texts[static_cast<size_t>(i) % texts.size()], 80));
    tc->AddLine(1);
  }
}

// The result is a column counted from 0, or -1 for no match. An empty text and one longer than the
// 80 cells both count as not found.
TEST(FindInLineTest, FindsTheTextWhateverItsLetterCase) {
  TCell cells[ScreenCols];
  const std::string text = PadRight("Welcome to the FILE Area, caller #42", 80);
  for (int x = 0; x < ScreenCols; ++x) cells[x] = TCell{7, static_cast<uint8_t>(text[x])};
  // A match in the very last cell proves that the search reaches the end of the line.
  cells[79] = TCell{7, 'Z'};
  EXPECT_EQ(FindInLine(cells, "file area"), 15);
  EXPECT_EQ(FindInLine(cells, "welcome"), 0);
  EXPECT_EQ(FindInLine(cells, "#42"), 33);
  EXPECT_EQ(FindInLine(cells, "z"), 79);
  EXPECT_EQ(FindInLine(cells, "files"), -1);
  EXPECT_EQ(FindInLine(cells, ""), -1);
  EXPECT_EQ(FindInLine(cells, std::string(81, 'a')), -1);
  // A cell never written is a blank.
  cells[14].Ch = 0;
  // The text spans the zero cell at 14, between "the" at 11 and "FILE" at 15, so it matches only
  // if that cell is read as a blank.
  EXPECT_EQ(FindInLine(cells, "the file"), 11);
  // Letters beyond ASCII are compared as they are.
  cells[0].Ch = 0x80;
  EXPECT_EQ(FindInLine(cells, "\x87"), -1);
}

TEST(SavedLineTextTest, CutsTrailingBlanksAndWritesTheChosenEncoding) {
  TCell cells[ScreenCols];
  for (auto& c : cells) c = TCell{0x1F, ' '};
  const uint8_t chars[] = {'A', 0xC9, 0xCD, 0x01, 0x1B, 0, 'z'};
  for (size_t i = 0; i < sizeof chars; ++i) cells[i].Ch = chars[i];
  // In plain bytes, 0x1B and 0 become blanks while 0x01 and the line-drawing bytes pass unchanged.
  // In UTF-8, 0x1B has a visible arrow to stand for it, so only 0 becomes a blank. The blanks
  // before "z" stay because text follows them.
  EXPECT_EQ(SavedLineText(cells, false), "A\xC9\xCD\x01  z");
  EXPECT_EQ(SavedLineText(cells, true), "A\xE2\x95\x94\xE2\x95\x90\xE2\x98\xBA\xE2\x86\x90 z");
  for (auto& c : cells) c = TCell{7, ' '};
  EXPECT_EQ(SavedLineText(cells, false), "");
  cells[79].Ch = 0xDB;
  // Only blanks after the last character are cut; the 79 before it keep it in its column.
  EXPECT_EQ(SavedLineText(cells, false), std::string(79, ' ') + "\xDB");
}

TEST_F(ScrollbackViewerTest, SearchFindsTheNewestLineAboveAndSteps) {
  // Lines holding "Logon" at 10, 50 and 90 of 100; the rest filler.
  for (int i = 0; i < 100; ++i) {
    const bool hit = i == 10 || i == 50 || i == 90;
    Tc->WriteXY(1, 1, 7,
                PadRight(hit ? "  user LOGON at " + IntToText(i) : "line " + IntToText(i), 80));
    Tc->AddLine(1);
  }
  Tc->ScrollEnabled = false;
  // The viewer's own keyboard gives no keys. The prompt and the message box are answered through
  // the KeyFeed objects below, which are made on the console.
  TInput none{-1, -1};
  TScrollbackViewer v(Tc.Con, none);
  v.Page = 21;
  v.Bottom = 99;
  v.Top = 78;
  v.DrawScrollbackStatus();
  {
    // "/", then the text (lower case finds upper) and Enter for the prompt.
    KeyFeed keys(Tc.Con, "/logon\r");
    TInput& keyboard = keys.Keyboard();
    // Only the "/" is read here and passed on; "logon" and Enter stay in the feed for the prompt
    // that HandleKey opens.
    EXPECT_TRUE(v.HandleKey(keyboard.ReadKey(), 0));
  }
  EXPECT_EQ(v.MatchLine, 90);
  EXPECT_EQ(v.MatchColumn, 7);
  ASSERT_LE(v.Top, 90);
  ASSERT_GE(v.Bottom, 90);
  const int y = 90 - v.Top + 1;
  EXPECT_EQ(Tc.Line(y).substr(7, 5), "LOGON");
  // The match starts at index 7, which is screen column 8, and its five letters end at column 12.
  // Columns 7 and 13 must keep the line's own attribute.
  EXPECT_EQ(Tc.AttrAt(8, y), TScrollbackViewer::MatchAttr);
  EXPECT_EQ(Tc.AttrAt(12, y), TScrollbackViewer::MatchAttr);
  EXPECT_EQ(Tc.AttrAt(13, y), 7);
  EXPECT_EQ(Tc.AttrAt(7, y), 7);
  v.HandleKey('n', 0);
  EXPECT_EQ(v.MatchLine, 50);
  EXPECT_LE(v.Top, 50);
  EXPECT_GE(v.Bottom, 50);
  // A jump to a match moves both ends together, so the view keeps its height.
  EXPECT_EQ(v.Bottom - v.Top, 21);
  v.HandleKey('n', 0);
  EXPECT_EQ(v.MatchLine, 10);
  {
    // Nothing older: the message box says so and Enter closes it.
    KeyFeed keys(Tc.Con, "\r");
    Tc.ClearOutput();
    v.HandleKey('n', 0);
    EXPECT_NE(Tc.Output().find("Not found: logon"), std::string::npos);
  }
  EXPECT_EQ(v.MatchLine, 10);
  v.HandleKey('N', 0);
  EXPECT_EQ(v.MatchLine, 50);
  v.HandleKey('N', 0);
  EXPECT_EQ(v.MatchLine, 90);
}

TEST_F(ScrollbackViewerTest, ASearchWithoutMatchSaysSoAndKeepsTheView) {
  Fill(100);
  Tc->ScrollEnabled = false;
  // The first Enter ends the prompt, the second closes the "Not found" box, and Escape leaves the
  // viewer.
  KeyFeed keys(Tc.Con, "/nowhere\r\r\x1b");
  TInput& keyboard = keys.Keyboard();
  TScrollbackViewer v(Tc.Con, keyboard);
  Tc.ClearOutput();
  v.Show();
  EXPECT_NE(Tc.Output().find("Not found: nowhere"), std::string::npos);
  EXPECT_EQ(v.MatchLine, -1);
  EXPECT_EQ(v.Bottom, 99);
  EXPECT_EQ(v.Top, 78);
}

TEST_F(ScrollbackViewerTest, SaveWritesEveryHistoryLineOnceAndSaysWhere) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  // The three texts cover line-drawing bytes, a line of blanks only, which is saved as an empty
  // line, and blanks inside a text, which are kept.
  FillWith(Tc, 30, {"first \xC9\xCD", "   ", "third   x"});
  Tc->ScrollEnabled = false;
  // The file's encoding follows the console's UTF8Mode: the same history is saved once as raw
  // bytes and once as UTF-8.
  for (bool utf8 : {false, true}) {
    Tc->UTF8Mode = utf8;
    KeyFeed keys(Tc.Con, "S\r\x1b");
    TInput& keyboard = keys.Keyboard();
    // "saved/" does not exist at first, so the viewer has to make it before it can write there.
    TScrollbackViewer v(Tc.Con, keyboard, dir / "saved/");
    Tc.ClearOutput();
    v.Show();
    ASSERT_FALSE(v.SavedPath.empty());
    EXPECT_EQ(v.SavedPath.rfind(dir / "saved/scrollback-", 0), 0u) << v.SavedPath;
    std::string want;
    for (int i = 0; i < 30; ++i)
      want += std::string(i % 3 == 0 ? (utf8 ? "first \xE2\x95\x94\xE2\x95\x90" : "first \xC9\xCD")
                          : i % 3 == 1 ? ""
                                       : "third   x") +
              "\n";
    EXPECT_EQ(test::FileText(v.SavedPath), want) << utf8;
    EXPECT_NE(Tc.Output().find("Scrollback saved in"), std::string::npos);
  }
  Tc->UTF8Mode = false;
}

TEST_F(ScrollbackViewerTest, ASaveThatCannotBeWrittenSaysSoAndLeavesNoFile) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  // 2000 lines of 70 characters and a line end come to 142000 bytes, well past the limit of 50000
  // set below, so the save fails after part of it has been written.
  FillWith(Tc, 2000, {std::string(70, 'x')});
  Tc->ScrollEnabled = false;
  {
    // A directory that cannot be made.
    KeyFeed keys(Tc.Con, "S\r\x1b");
    TInput& keyboard = keys.Keyboard();
    TScrollbackViewer v(Tc.Con, keyboard, dir / "no/such/");
    Tc.ClearOutput();
    v.Show();
    EXPECT_TRUE(v.SavedPath.empty());
    EXPECT_NE(Tc.Output().find("Unable to save the scrollback in"), std::string::npos);
  }
  // A file size limit refuses the writes as a full disk would.
  test::TFileSizeLimit limit(50000);
  ASSERT_TRUE(limit.Ok());
  KeyFeed keys(Tc.Con, "S\r\x1b");
  TInput& keyboard = keys.Keyboard();
  TScrollbackViewer v(Tc.Con, keyboard, dir.Slash());
  Tc.ClearOutput();
  v.Show();
  // The limit is lifted before the checks so that they, and the tests after this one, do not run
  // under it.
  ASSERT_TRUE(limit.Lift());
  EXPECT_TRUE(v.SavedPath.empty());
  EXPECT_NE(Tc.Output().find("Unable to save the scrollback in"), std::string::npos);
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  // The count takes in directories too, so this also shows that the first attempt left no "no"
  // directory behind.
  EXPECT_EQ(files, 0);
}

TEST(ScrollbackViewerWide, AHundredThousandLinesWidenTheFigures) {
  TestConsole tc;
  tc->SetHistorySize(100000);
  for (int i = 0; i < 100000; ++i) {
    tc->WriteXY(1, 1, 7, "History " + IntToText(i) + "    ");
    tc->AddLine(1);
  }
  // Confirms that the enlarged history dropped nothing, as the indexes set below rely on all
  // 100000 lines being there.
  ASSERT_EQ(tc->ScrollCount, 100000);
  TInput keyboard{-1, -1};
  TScrollbackViewer v(tc.Con, keyboard);
  v.Page = 21;
  v.Bottom = 99999;
  v.Top = 99978;
  v.DrawScrollbackStatus();
  v.DrawScrollbackLines();
  v.DrawPosition();
  EXPECT_EQ(tc.Trimmed(1), "History 99978");
  const std::string status = tc.Line(24);
  // Each figure now takes five places instead of four, so the position starts two columns further
  // left than with a short history, and the bar moves with it, from 57 to 55.
  EXPECT_EQ(status.substr(66, 14), "(99999/99999) ");
  EXPECT_EQ(status.substr(55, 10), "\xb0\xb1\xb2\xdb\xb0\xb1\xb2\xdb\xb1\xb2");
  v.HandleKey(0, Key::Home);
  v.DrawPosition();
  EXPECT_EQ(tc.Trimmed(1), "History 0");
  EXPECT_EQ(status.substr(0, 11), " Scrollback");
  EXPECT_EQ(tc.Line(24).substr(66, 7), "(   21/");
}

// --- The viewer's decision for a key, without a console or a keyboard --------------

TEST(ScrollbackStep, KeysMoveTheViewAndAskForWhatTheyDo) {
  struct Case {
    const char* What;
    int32_t Count;
    TScrollView Before;
    // Extended keys arrive as Key 0 with their code in Scan; ordinary ones have their character in
    // Key and Scan 0.
    uint8_t Key, Scan;
    // Whether a text has been searched for before. Without one, "n" has nothing to repeat and
    // gives None.
    bool Searched;
    TScrollView After;
    // What is left for the caller to do. A view that did not move gives None, so nothing is
    // redrawn; showing the status again gives StatusAndLines, because history lines had taken its
    // rows.
    ScrollAction Action;
  };
  const TScrollView end{78, 99, 21, true};  // the end of a 100-line history
  const Case cases[] = {
      {"up", 100, end, 0, Key::Up, false, {77, 98, 21, true}, ScrollAction::Lines},
      {"up at the top",
       100,
       {0, 21, 21, true},
       0,
       Key::Up,
       false,
       {0, 21, 21, true},
       ScrollAction::None},
      {"down at the end", 100, end, 0, Key::Down, false, end, ScrollAction::None},
      {"down", 100, {0, 21, 21, true}, 0, Key::Down, false, {1, 22, 21, true}, ScrollAction::Lines},
      {"page up", 100, end, 0, Key::PgUp, false, {57, 78, 21, true}, ScrollAction::Lines},
      {"page up near the top",
       100,
       {10, 31, 21, true},
       0,
       Key::PgUp,
       false,
       {0, 21, 21, true},
       ScrollAction::Lines},
      {"page down",
       100,
       {0, 21, 21, true},
       0,
       Key::PgDn,
       false,
       {22, 43, 21, true},
       ScrollAction::Lines},
      {"page down near the end",
       100,
       {70, 91, 21, true},
       0,
       Key::PgDn,
       false,
       end,
       ScrollAction::Lines},
      {"home", 100, end, 0, Key::Home, false, {0, 21, 21, true}, ScrollAction::Lines},
      {"end", 100, {0, 21, 21, true}, 0, Key::End, false, end, ScrollAction::Lines},
      {"home at the top",
       100,
       {0, 21, 21, true},
       0,
       Key::Home,
       false,
       {0, 21, 21, true},
       ScrollAction::None},
      {"space hides the status at the end",
       100,
       end,
       ' ',
       0,
       false,
       {75, 99, 24, false},
       ScrollAction::Lines},
      {"space hides the status in the middle",
       100,
       {10, 31, 21, true},
       ' ',
       0,
       false,
       {10, 34, 24, false},
       ScrollAction::Lines},
      {"space shows it again",
       100,
       {10, 34, 24, false},
       ' ',
       0,
       false,
       {10, 31, 21, true},
       ScrollAction::StatusAndLines},
      {"space over a short history keeps every line",
       5,
       {0, 4, 24, false},
       ' ',
       0,
       false,
       {0, 4, 21, true},
       ScrollAction::StatusAndLines},
      {"escape", 100, end, 27, 0, false, end, ScrollAction::Leave},
      {"slash asks for a text", 100, end, '/', 0, false, end, ScrollAction::Search},
      {"n looks again for an older line", 100, end, 'n', 0, true, end, ScrollAction::Older},
      {"N looks again for a newer line", 100, end, 'N', 0, true, end, ScrollAction::Newer},
      {"n before any search", 100, end, 'n', 0, false, end, ScrollAction::None},
      {"s saves", 100, end, 's', 0, false, end, ScrollAction::Save},
      {"another key", 100, end, 'x', 0, false, end, ScrollAction::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The step works on values alone: it takes the view and the history's line count and returns
    // the new view with the action, which lets the table cover edges such as PgUp from 10, stopped
    // at 0 instead of -11.
    const TScrollStep step = ScrollbackStep(c.Before, c.Count, c.Key, c.Scan, c.Searched);
    EXPECT_EQ(step.View.Top, c.After.Top);
    EXPECT_EQ(step.View.Bottom, c.After.Bottom);
    EXPECT_EQ(step.View.Page, c.After.Page);
    EXPECT_EQ(step.View.StatusShown, c.After.StatusShown);
    EXPECT_EQ(step.Action, c.Action);
  }
}

}  // namespace
}  // namespace warden
