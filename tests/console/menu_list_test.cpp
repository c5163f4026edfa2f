/*
 * Drives a scrolling pick list with key bytes and checks where it ends up. A typical test creates
 * a console, then a key feed, then the list, sets options and adds items, and calls Open, which
 * handles keys until an exit key or the end of input. Afterwards it reads the exit code, the
 * current item and the top item, and compares them with the characters and attributes on the
 * screen. Most tests open the frame from column 10, row 2 to column 40, row 13, so the items fill
 * screen rows 3 to 12 and the scroll bar stands in column 40.
 */
#include "console/menu_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"

namespace warden {
namespace {

// Keys for a widget created after this; they end in end of input.
using KeyPipe = KeyFeed;

// The keys the list moves with (the feed sends them as a terminal does).
const std::string Up = Ext(Key::Up), Down = Ext(Key::Down), Right = Ext(Key::Right),
                  Left = Ext(Key::Left), Home = Ext(Key::Home), End = Ext(Key::End),
                  PgUp = Ext(Key::PgUp), PgDn = Ext(Key::PgDn);
const std::string Enter = "\r", Esc = "\x1b";  // an Escape goes last: nothing may follow it

constexpr char Track = '\xB0';
constexpr char Thumb = '\xB2';

// Item numbers start at 1, like positions in the list, so the expected text of a row follows from
// Current or TopItem.
std::string Name(int n) {
  return "Item " + std::to_string(n);
}

std::string Times(const std::string& key, int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += key;
  return keys;
}

void AddNumbered(TMenuList& list, int count) {
  for (int n = 1; n <= count; ++n) list.Add(Name(n), 0);
}

// The scroll bar column from the first to the last row, as characters.
std::string BarColumn(const TestConsole& tc, int x, int firstRow, int rows) {
  // The cell's character is cast to char so that it compares equal to Track and Thumb, which lie
  // above 127.
  std::string bar;
  for (int y = firstRow; y < firstRow + rows; ++y)
    bar.push_back(static_cast<char>(tc.Con.Cell(x, y).Ch));
  return bar;
}

// Align 0 is left, 1 right and 2 centred. Text keeps a blank from the frame, and when centring
// leaves an odd number of blanks the extra one goes to the right: "abc" in ten columns has three
// before it and four after. Long text loses its end, so only nine of twelve letters show after the
// leading blank.
TEST(MenuList, RowsShowTheItemTextAlignedInTheInnerWidth) {
  struct Case {
    uint8_t Align;
    std::string Text;
    std::string Row;  // 10 inner columns
  };
  const Case cases[] = {
      {0, "abc", " abc      "}, {1, "abc", "      abc "},          {2, "abc", "   abc    "},
      {2, "ab", "    ab    "},  {0, "abcdefghijkl", " abcdefghi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + " align " + std::to_string(c.Align));
    TestConsole tc;
    KeyPipe keys(tc.Con, Enter);
    TMenuList list(tc.Con);
    list.Align = c.Align;
    list.Add(c.Text, 0);
    list.Add("second", 0);
    // The borders take columns 5 and 16 and rows 3 and 6, which leaves columns 6 to 15 and rows 4
    // and 5, just enough for the two items.
    list.Open(5, 3, 16, 6);
    EXPECT_EQ(tc.Line(4).substr(5, 10), c.Row);
    EXPECT_EQ(tc.AttrAt(6, 4), list.SelAttr);
    // The highlight covers the full inner width, blanks included, and not just the text.
    EXPECT_EQ(tc.AttrAt(15, 4), list.SelAttr);
    EXPECT_EQ(tc.AttrAt(6, 5), list.ItemAttr);
    EXPECT_EQ(list.ExitCode, 13);
  }
}

// With no items there is nothing to move to or find, so the keys before the last one must leave
// Current and TopItem at 1. The bar is plain track without a thumb.
TEST(MenuList, EmptyListShowsBlankRowsAndEndsOnEnterOrEscape) {
  for (const std::string& key : {Enter, Esc}) {
    TestConsole tc;
    KeyPipe keys(tc.Con, Down + End + PgDn + Home + "x" + key);
    TMenuList list(tc.Con);
    list.Open(10, 5, 30, 10);
    EXPECT_EQ(list.ExitCode, static_cast<uint8_t>(key[0]));
    EXPECT_EQ(list.Current, 1);
    EXPECT_EQ(list.TopItem, 1);
    // The inside is what lies between the borders: 10 - 5 - 1 = 4 rows and 30 - 10 - 1 = 19
    // columns.
    EXPECT_EQ(list.Rows, 4);
    EXPECT_EQ(list.Width, 19);
    for (int y = 6; y <= 9; ++y) EXPECT_EQ(tc.Line(y).substr(10, 19), std::string(19, ' ')) << y;
    EXPECT_EQ(BarColumn(tc, 30, 6, 4), std::string(4, Track));
  }
}

// A page is ten rows, and paging shifts the current item and the top together until an end is
// reached. From item 1 of 30, PgDn gives 11, then 21, then stops at 30 with the top at 21, since
// 30 - 10 + 1 = 21 is the last full page. Single steps scroll only when the bar would leave the
// page.
TEST(MenuList, PagingAndScrollingStayInsideTheList) {
  struct Case {
    const char* Name;
    int Count;
    std::string Keys;
    int Current, Top;
  };
  const Case cases[] = {
      {"PgDn from the first item", 30, PgDn, 11, 11},
      {"PgDn to the end", 30, PgDn + PgDn + PgDn + PgDn, 30, 21},
      {"End", 30, End, 30, 21},
      {"End then PgUp", 30, End + PgUp, 20, 11},
      {"PgUp near the top", 30, Down + Down + Down + PgUp, 1, 1},
      {"Right and Left page too", 30, Right + Right + Left, 11, 11},
      {"Home after End", 30, End + Home, 1, 1},
      {"Up on the first item", 30, Up, 1, 1},
      {"Down past the page scrolls one", 30, Times(Down, 10), 11, 2},
      {"Up on the page keeps it", 30, End + PgUp + Up, 19, 11},
      {"Up past the page scrolls one", 30, End + PgUp + Times(Up, 10), 10, 10},
      {"Down on the last item", 30, End + Down, 30, 21},
      {"PgDn with fewer items than rows", 4, PgDn, 4, 1},
      {"End with fewer items than rows", 4, End + Up, 3, 1},
      {"exactly one page", 10, PgDn + PgUp, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys + Enter);
    TMenuList list(tc.Con);
    AddNumbered(list, c.Count);
    list.Open(10, 2, 40, 13);
    // The expected numbers assume pages of ten, so any other height ends the test here instead of
    // failing row after row.
    ASSERT_EQ(list.Rows, 10);
    EXPECT_EQ(list.ExitCode, 13);
    EXPECT_EQ(list.Current, c.Current);
    EXPECT_EQ(list.TopItem, c.Top);
    // The screen agrees: the first row shows TopItem and the bar is on Current.
    EXPECT_EQ(tc.Line(3).substr(10, 1 + Name(c.Top).size()), " " + Name(c.Top));
    // Row 3 shows the top item, so item 20 with the top at 11 is on row 12.
    const int barRow = 3 + c.Current - c.Top;
    EXPECT_EQ(tc.Line(barRow).substr(10, 1 + Name(c.Current).size()), " " + Name(c.Current));
    // Just one row may carry the highlight; a second one would mean the old row was not repainted
    // after a move.
    for (int y = 3; y <= 12; ++y)
      EXPECT_EQ(tc.AttrAt(11, y), y == barRow ? list.SelAttr : list.ItemAttr) << y;
  }
}

// The thumb's row is current * rows / count in whole numbers. Item 30 would give 30 * 10 / 30 =
// 10, one past the bar, so it is held on the last row, 9.
TEST(MenuList, ScrollBarThumbFollowsTheCurrentItem) {
  struct Case {
    std::string Keys;
    int ThumbRow;  // 0-based row of the bar
  };
  const Case cases[] = {
      {"", 0},
      {End, 9},
      {PgDn, 3},      // item 11: 11 * 10 / 30
      {End + Up, 9},  // item 29: 29 * 10 / 30
      {Down, 0},      // item 2: 2 * 10 / 30
      {PgDn + PgDn + Home, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ThumbRow);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys + Enter);
    TMenuList list(tc.Con);
    AddNumbered(list, 30);
    list.Open(10, 2, 40, 13);
    std::string expected(10, Track);
    expected[static_cast<size_t>(c.ThumbRow)] = Thumb;
    EXPECT_EQ(BarColumn(tc, 40, 3, 10), expected);
    // ThumbLine is a screen row, not an offset into the bar, hence the 3 for the first inner row.
    EXPECT_EQ(list.ThumbLine, 3 + c.ThumbRow);
    EXPECT_EQ(tc.AttrAt(40, 3 + c.ThumbRow), list.Box.ShadeAttr);
  }
}

// End moves to the last page, so this also covers the redraw after a move: the column must still
// show the frame's own character.
TEST(MenuList, WithoutScrollBarTheFrameColumnStays) {
  TestConsole tc;
  KeyPipe keys(tc.Con, End + Enter);
  TMenuList list(tc.Con);
  list.ScrollBar = false;
  AddNumbered(list, 30);
  list.Open(10, 2, 40, 13);
  EXPECT_EQ(BarColumn(tc, 40, 3, 10), std::string(10, static_cast<char>(list.Box.FrameChar(5))));
}

// Right normally pages down, but as an exit key it ends the list with code 77 and Current unmoved.
// In the last case Escape is an exit key too, yet the Delete sequence that begins with the same
// byte has to be read as one key, giving 83.
TEST(MenuList, ExitKeysEndTheListBeforeAnyOtherMeaning) {
  struct Case {
    std::string Exit, ExitExt, Keys;
    uint8_t Code;
    int Current;
    std::string Queued = "";  // keys already waiting in the list's keyboard
  };
  const Case cases[] = {
      {"\r\x1b", std::string(1, '\x4D'), Right, 77, 1},
      {"\r\x1b", std::string(1, '\x4D'), Down + Right, 77, 2},
      {"\t\r", "", Down + "\t", 9, 2},
      {"q\r", "", "q", 'q', 1},                // a letter exit key is not a search
      {"\r", "", Down + "\r", 13, 2, "\x1b"},  // Escape is no exit key here
      {"\r\x1b", "\x52\x53", "\x1b[3~", 83, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Code));
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys);
    TMenuList list(tc.Con);
    list.ExitKeys = c.Exit;
    list.ExitExtKeys = c.ExitExt;
    // Queued keys are read before the feed's, so an Escape can come ahead of Down without being
    // taken for the start of a sequence.
    for (char k : c.Queued) list.Keyboard.PushKey(static_cast<uint8_t>(k));
    AddNumbered(list, 30);
    // Bait for the "q" case: if the letter were searched for first, Current would move to this
    // item, number 31.
    list.Add("queen", 0);
    list.Open(10, 2, 40, 13);
    EXPECT_EQ(list.ExitCode, c.Code);
    EXPECT_EQ(list.Current, c.Current);
  }
}

// The list reports 27 even though Escape is not among its exit keys, so a caller has to expect
// that code whatever ExitKeys holds. Down still counts; the "x" matches no item and changes
// nothing.
TEST(MenuList, EndOfInputLeavesTheLoopAsCancelled) {
  TestConsole tc;
  KeyPipe keys(tc.Con, Down + "x");
  TMenuList list(tc.Con);
  list.ExitKeys = "\r";
  AddNumbered(list, 5);
  list.Open(10, 2, 40, 13);
  EXPECT_EQ(list.ExitCode, 27);
  EXPECT_EQ(list.Current, 2);
}

// Each typed letter starts a new search after the current item, with the whole text so far. From
// Nova, "n" finds Xenon, the second item; "ne" goes on from there to Neon, the fourth. Backspace
// then searches for "n" from item 4, passes Beta and wraps to Nova, the first.
TEST(MenuList, TypingSearchesAfterTheCurrentItemAndWraps) {
  const std::vector<std::string> names = {"Nova", "Xenon", "alpha", "Neon", "Beta"};
  struct Case {
    const char* Name;
    std::string Keys;
    int Current;
  };
  const Case cases[] = {
      {"n skips the current item and matches inside a word", "n", 2},
      {"ne then looks after the new current item", "ne", 4},
      {"no match keeps the item", "nez", 4},
      {"wraps to the start", End + "x", 2},
      {"ignores case", "ALP", 3},
      {"Ctrl-A finds the next match", std::string("n\x01"), 4},
      {"Ctrl-A wraps past the end", std::string("n\x01\x01"), 1},
      {"Backspace searches with the shorter text", std::string("ne\b"), 1},
      {"a moved bar drops the text", "n" + Down + "e", 4},
      {"Ctrl-Y drops the text", std::string("n\x19") + "e", 4},
      {"control bytes are ignored", std::string("\x02\x03"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys + Enter);
    TMenuList list(tc.Con);
    for (const std::string& n : names) list.Add(n, 0);
    list.Open(10, 2, 40, 13);
    EXPECT_EQ(list.Current, c.Current);
    EXPECT_EQ(list.ExitCode, 13);
  }
}

// The callback gets the text in upper case after each change, whether or not an item matches, and
// an empty string when the text is dropped. That empty call comes once: after a move or Ctrl-Y has
// cleared the text, Enter does not send another.
TEST(MenuList, SearchTextReachesTheSearchProcAndIsDroppedInOrder) {
  struct Case {
    const char* Name;
    std::string Keys;
    std::vector<std::string> Calls;
  };
  const Case cases[] = {
      {"typed then ended", "ab" + Enter, {"A", "AB", ""}},
      {"dropped before the key after a move", "a" + Down + Enter, {"A", ""}},
      {"backspace to empty clears", std::string("ab\b\b") + Enter, {"A", "AB", "A", ""}},
      {"Ctrl-Y drops once", std::string("a\x19\x19") + Enter, {"A", ""}},
      {"nothing typed, nothing shown", Down + Enter, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys);
    TMenuList list(tc.Con);
    AddNumbered(list, 3);
    std::vector<std::string> calls;
    list.SetSearchProc([&calls](TMenuList&, const std::string& text) { calls.push_back(text); });
    list.Open(10, 2, 40, 13);
    EXPECT_EQ(calls, c.Calls);
  }
}

TEST(MenuList, DefaultSearchShowsTheTextInTheBottomFrame) {
  // Seventeen columns are the widest the search display gets: fifteen characters and two brackets.
  const std::string frame(17, '\xDC');
  struct Case {
    std::string Keys;
    std::vector<std::string> Shown;  // 17 columns from SearchX after each search call
  };
  const Case cases[] = {
      {"ne", {"[n]" + frame.substr(3), "[ne]" + frame.substr(4), frame}},
      {"ne" + Down, {"[n]" + frame.substr(3), "[ne]" + frame.substr(4), frame}},
      {"abcdefghijklmnopq", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys + "\t");
    TMenuList list(tc.Con);
    list.ExitKeys = "\t";
    list.Add("Neon", 0);
    std::vector<std::string> shown;
    // Calls the default drawing first and then copies the bottom row, so each stage is kept
    // although the next call paints over it.
    list.SetSearchProc([&](TMenuList& l, const std::string& text) {
      TMenuList::DefaultSearch(l, text);
      shown.push_back(tc.Line(13).substr(11, 17));
    });
    list.Open(10, 2, 40, 13);
    EXPECT_EQ(list.SearchX, 12);
    EXPECT_EQ(list.SearchY, 13);
    // An empty Shown marks the long case. Seventeen letters make seventeen calls and closing the
    // list adds one to clear the text, hence 18; index 16 is the display after the last letter.
    if (c.Shown.empty()) {
      // Only the last 15 characters of a long text fit between the brackets.
      ASSERT_EQ(shown.size(), 18u);
      EXPECT_EQ(shown[16], "[cdefghijklmnopq]");
    } else {
      EXPECT_EQ(shown, c.Shown);
    }
    // After the list has closed, the frame must be whole again, in characters and in colour.
    EXPECT_EQ(tc.Line(13).substr(11, 17), frame);
    EXPECT_EQ(tc.AttrAt(12, 13), list.Box.UpperRightAttr);
  }
}

// Going down to item 25 makes it the last row, so the top is 25 - 10 + 1 = 16. Going up to item 3
// makes it the first row.
TEST(MenuList, SearchMovesThePageJustEnough) {
  struct Case {
    int Target, Top;
    std::string Before;
  };
  const Case cases[] = {
      {25, 16, ""},  // below the page: it ends on the last row
      {5, 1, ""},    // on the page: no scroll
      {3, 3, End},   // wrapped above the page: it ends on the first row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Before + "target" + Enter);
    TMenuList list(tc.Con);
    // The other rows contain no "t", so the first letter already lands on the target and the rest
    // of the word cannot lead away from it.
    for (int n = 1; n <= 30; ++n)
      list.Add(n == c.Target ? "the Target" : "Row " + std::to_string(n), 0);
    list.Open(10, 2, 40, 13);
    EXPECT_EQ(list.Current, c.Target);
    EXPECT_EQ(list.TopItem, c.Top);
    EXPECT_EQ(tc.Line(3 + c.Target - c.Top).substr(10, 11), " the Target");
  }
}

// A saved place is kept if the top is at least 1 and not below the current item, and the current
// item exists; otherwise both go back to 1. A top too far above is only moved: item 25 with top 1
// gets top 16, which puts it on the last row.
TEST(MenuList, ReopenKeepsThePlaceAndResetsOneOutOfRange) {
  struct Case {
    int Current, Top;
    int WantCurrent, WantTop;
  };
  const Case cases[] = {
      {25, 20, 25, 20}, {25, 1, 25, 16}, {31, 1, 1, 1}, {0, 1, 1, 1}, {5, 6, 1, 1}, {5, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Current) + "/" + std::to_string(c.Top));
    TestConsole tc;
    KeyPipe keys(tc.Con, Enter);
    TMenuList list(tc.Con);
    AddNumbered(list, 30);
    list.Current = c.Current;
    list.TopItem = c.Top;
    list.Open(10, 2, 40, 13);
    EXPECT_EQ(list.Current, c.WantCurrent);
    EXPECT_EQ(list.TopItem, c.WantTop);
  }
}

// With NoInput set, Open sets Rows and Width and blanks the inside, but draws no items and waits
// for no key; DrawPage then paints them. NoFrame leaves the markers on the border row untouched.
TEST(MenuList, NoInputOnlyLaysOutAndNoFrameLeavesTheScreen) {
  TestConsole tc;
  tc->WriteXY(1, 2, 7, std::string(80, '#'));
  KeyPipe keys(tc.Con, "");
  TMenuList list(tc.Con);
  list.NoInput = true;
  list.NoFrame = true;
  AddNumbered(list, 3);
  list.Open(10, 2, 40, 13);
  EXPECT_EQ(list.Rows, 10);
  EXPECT_EQ(list.Width, 29);
  EXPECT_EQ(tc.Line(2), std::string(80, '#'));
  EXPECT_EQ(tc.Line(3).substr(10, 29), std::string(29, ' '));
  list.DrawPage();
  EXPECT_EQ(tc.Line(3).substr(10, 8), " Item 1 ");
  EXPECT_EQ(tc.Line(5).substr(10, 8), " Item 3 ");
  EXPECT_EQ(tc.AttrAt(11, 3), list.SelAttr);
}

// Adding to a full list is ignored without an error, so a caller that needs to know has to look at
// ItemCount. Clear resets both counts and makes room again. Text is cut to 255 characters, and
// Item counts from 1.
TEST(MenuList, AddCountsTagsAndStopsAtTheLimit) {
  TestConsole tc;
  TMenuList list(tc.Con);
  for (int n = 0; n < MaxMenuItems + 5; ++n) list.Add("x", static_cast<uint8_t>(n % 3));
  EXPECT_EQ(list.ItemCount, MaxMenuItems);
  EXPECT_EQ(list.TagCount, 3333);
  list.Add(std::string(300, 'y'), 0);
  EXPECT_EQ(list.ItemCount, MaxMenuItems);
  list.Clear();
  EXPECT_EQ(list.ItemCount, 0);
  EXPECT_EQ(list.TagCount, 0);
  list.Add(std::string(300, 'y'), 1);
  EXPECT_EQ(list.Item(1).Text, std::string(255, 'y'));
  EXPECT_EQ(list.Item(1).Tag, 1);
  EXPECT_EQ(list.TagCount, 1);
}

}  // namespace
}  // namespace warden
