/*
 * Tests the form at two levels. Most tests run a TMenuForm on a test console with keys scripted by
 * a KeyFeed, then look at the bound variables, the screen, Current and Changed. The others call
 * the functions that decide what a key or an edit does, with plain values and no console. Items
 * are bound to the test's own variables, so these must outlive Execute and hold the result after
 * it. A script ends with Escape or just runs out, and the form answers 27 to both.
 */
#include "console/menu_form.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"

namespace warden {
namespace {

const std::string Esc = "\x1b";
// Empties the line being edited, so that the keys after it replace the value instead of being
// added to its end.
const std::string CtrlY = "\x19";
// These strings hold a 0 byte, so they must be joined as std::string; a plain character pointer
// would end at the 0. KeyFeed turns each pair into the bytes a terminal sends.
const std::string Up = Ext(Key::Up), Down = Ext(Key::Down), Left = Ext(Key::Left),
                  Right = Ext(Key::Right);

std::string Repeat(const std::string& keys, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += keys;
  return out;
}

// The book editor's fields, bound to one working copy.
struct TEntry {
  std::string Name = "Home BBS";
  std::string Address = "bbs.example.org";
  uint16_t Port = 23;
  // The protocol counts from 1 and the IP type from 0, so the same number picks a different place
  // in the two word lists.
  uint8_t Protocol = 1;
  uint8_t IPType = 0;
  std::string User = "sysop";
  std::string Password = "pw";
  bool StatusBar = true;
};

// The order of the calls fixes the item numbers, from 1: Port is item 3 and Password item 7. Both
// have 'P' as their hot key, which the test of shared hot keys needs. The form writes into e, so e
// must live as long as the form is run.
void AddBookFields(TMenuForm& form, TEntry& e) {
  // Turns the help line off, so that only labels and fields are drawn.
  form.HelpWidth = 0;
  form.AddString('N', " Name      ", 19, 10, 32, 10, 11, 26, 26, e.Name, "");
  // The field shows 30 characters of a text that may grow to 60; the name above has 26 for both.
  form.AddString('A', " Address   ", 19, 11, 32, 11, 11, 30, 60, e.Address, "");
  form.AddWord('P', " Port      ", 19, 12, 32, 12, 11, 7, 0, 65535, e.Port, "");
  form.AddToggle('T', " Protocol  ", 19, 13, 32, 13, 11, 6, 1, 3, "TELNET RLOGIN SSH", e.Protocol,
                 "");
  form.AddToggle('I', " IP Type   ", 19, 14, 32, 14, 11, 12, 0, 3, "IPV4 IPV6 IPV4+IPV6 IPV6+IPV4",
                 e.IPType, "");
  form.AddString('U', " User Name ", 19, 15, 32, 15, 11, 30, 30, e.User, "");
  form.AddPassword('P', " Password  ", 19, 16, 32, 16, 11, 20, 20, e.Password, "");
  form.AddYesNo('S', " StatusBar ", 19, 17, 32, 17, 11, 3, e.StatusBar, "");
}

std::string Field(const TestConsole& tc, int x, int y, int width) {
  // Columns count from 1 and the string from 0. The result keeps its trailing blanks, so callers
  // can check that a field is padded.
  return tc.Line(y).substr(static_cast<size_t>(x - 1), static_cast<size_t>(width));
}

TEST(MenuForm, BookFieldsShowTheirValues) {
  TestConsole tc;
  TEntry e;
  // Both toggles should show the third word of their list: 3 counted from 1 is SSH, and 2 counted
  // from 0 is IPV4+IPV6.
  e.Protocol = 3;
  e.IPType = 2;
  KeyFeed keys(tc.Con, Esc);
  TMenuForm form(tc.Con);
  AddBookFields(form, e);
  EXPECT_EQ(form.Execute(), 27);

  struct Row {
    int Line;
    std::string Label, Value;
  };
  // Values are padded with blanks to the width of their field. The password shows one star for
  // each character, two for "pw".
  const std::vector<Row> rows = {
      {10, " Name      ", "Home BBS                  "},
      {11, " Address   ", "bbs.example.org               "},
      {12, " Port      ", "23     "},
      {13, " Protocol  ", "SSH   "},
      {14, " IP Type   ", "IPV4+IPV6   "},
      {15, " User Name ", "sysop                         "},
      {16, " Password  ", "**                  "},
      {17, " StatusBar ", "Yes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    EXPECT_EQ(Field(tc, 19, row.Line, 11), row.Label);
    EXPECT_EQ(Field(tc, 32, row.Line, static_cast<int>(row.Value.size())), row.Value);
    EXPECT_EQ(tc.AttrAt(32, row.Line), form.DataAttr);
    EXPECT_EQ(tc.AttrAt(19, row.Line), form.LabelAttr);
  }
  // The hot key is the first occurrence of the key in the upper-cased label.
  EXPECT_EQ(tc.AttrAt(20, 10), form.HotAttr);  // N of Name
  EXPECT_EQ(tc.AttrAt(20, 15), form.HotAttr);  // U of User
  // Only one letter takes the hot colour; the cell after it is back in the label's colour.
  EXPECT_EQ(tc.AttrAt(21, 15), form.LabelAttr);
  EXPECT_EQ(tc.AttrAt(20, 16), form.HotAttr);  // P of Password, the shared key
}

TEST(MenuForm, LongTextIsCutToItsField) {
  TestConsole tc;
  std::string address(60, 'a');
  // The two halves differ, so a field that showed the end of the text or more than its 30
  // characters would show a 'b'.
  address.replace(30, 30, std::string(30, 'b'));
  KeyFeed keys(tc.Con, Esc);
  TMenuForm form(tc.Con);
  form.AddString('A', "Address", 1, 3, 10, 3, 8, 30, 60, address, "");
  form.Execute();
  EXPECT_EQ(tc.Trimmed(3), "Address  " + std::string(30, 'a'));
}

TEST(MenuForm, SharedHotKeyEditsEachItemInTurn) {
  TestConsole tc;
  TEntry e;
  // The "p" finds Port although the hot key is upper case, and opens its editor at once. Enter
  // stores 99999 as 65535 and goes on to the next item with the same hot key, Password, without
  // another "p". After that no item has the key, so Escape reaches the form and leaves it.
  KeyFeed keys(tc.Con, "p" + CtrlY + "99999\r" + CtrlY + "secret\r" + Esc);
  TMenuForm form(tc.Con);
  AddBookFields(form, e);
  EXPECT_EQ(form.Execute(), 27);
  EXPECT_EQ(e.Port, 65535);
  EXPECT_EQ(e.Password, "secret");
  EXPECT_TRUE(form.Changed);
  // The selection stays on the last item edited, not on the one the hot key found first.
  EXPECT_EQ(form.Current, 7);
  EXPECT_EQ(Field(tc, 32, 12, 7), "65535  ");
  EXPECT_EQ(Field(tc, 32, 16, 8), "******  ");
}

TEST(MenuForm, WordItemTakesAtMostTheDigitsOfItsMaximum) {
  struct Case {
    uint16_t Maximum;
    std::string Typed;
    uint16_t Stored;
  };
  // The maximum sets how many digits can be typed: 65535 has five, so the 6 of "123456" is not
  // taken and 12345 is stored. 1000 has four, so 9999 can be typed and is then lowered to 1000. An
  // empty line and a lone minus count as 0.
  const std::vector<Case> cases = {
      {65535, "99999", 65535}, {65535, "123456", 12345}, {65535, "8080", 8080},
      {1000, "9999", 1000},    {65535, "", 0},           {65535, "-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    TestConsole tc;
    uint16_t port = 23;
    KeyFeed keys(tc.Con, "\r" + CtrlY + c.Typed + "\r" + Esc);
    TMenuForm form(tc.Con);
    // The field is 7 wide, more than the digits of either maximum, so the limit on typing seen
    // here does not come from the width.
    form.AddWord('P', "Port", 1, 1, 10, 1, 5, 7, 0, c.Maximum, port, "");
    form.Execute();
    EXPECT_EQ(port, c.Stored);
  }
}

TEST(MenuForm, ToggleCyclesThroughItsWords) {
  struct Case {
    uint8_t Start;
    int Presses;
    uint8_t Value;
    std::string Shown;
  };
  // A toggle steps on each Enter without opening an editor. Three presses from 1 go through 2 and
  // 3 and back to 1. A value outside 1 to 3 goes to the lowest on the first press, whichever side
  // it is on.
  const std::vector<Case> cases = {
      {1, 1, 2, "RLOGIN"}, {1, 2, 3, "SSH   "}, {1, 3, 1, "TELNET"},
      {3, 1, 1, "TELNET"}, {0, 1, 1, "TELNET"},  // a damaged value starts again
      {9, 1, 1, "TELNET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Start) << " x" << c.Presses);
    TestConsole tc;
    uint8_t protocol = c.Start;
    KeyFeed keys(tc.Con, Repeat("\r", c.Presses) + Esc);
    TMenuForm form(tc.Con);
    form.AddToggle('T', "Protocol", 1, 4, 12, 4, 9, 6, 1, 3, "TELNET RLOGIN SSH", protocol, "");
    form.Execute();
    EXPECT_EQ(protocol, c.Value);
    // The blanks matter: "SSH" drawn after "RLOGIN" must also wipe the last three letters of the
    // longer word.
    EXPECT_EQ(Field(tc, 12, 4, 6), c.Shown);
    // Holds even for three presses from 1, which end at the value they began with: each step
    // counts as a change.
    EXPECT_TRUE(form.Changed);
  }
}

TEST(MenuForm, ToggleFromZeroShowsTheWordOfEachValue) {
  const std::vector<std::string> words = {"IPV4        ", "IPV6        ", "IPV4+IPV6   ",
                                          "IPV6+IPV4   "};
  for (uint8_t value = 0; value < 4; ++value) {
    TestConsole tc;
    uint8_t ipType = value;
    KeyFeed keys(tc.Con, Esc);
    TMenuForm form(tc.Con);
    // With 0 as the lowest value, the value is the index of its word. 12 columns are more than the
    // longest word needs, so the rest of the field must be blank.
    form.AddToggle('I', "IP", 1, 2, 5, 2, 3, 12, 0, 3, "IPV4 IPV6 IPV4+IPV6 IPV6+IPV4", ipType, "");
    form.Execute();
    EXPECT_EQ(Field(tc, 5, 2, 12), words[value]);
  }
}

TEST(MenuForm, LabelFormReturnsTheChosenHotKey) {
  struct Case {
    std::string Name, Keys;
    uint8_t Result;
    uint16_t Current;
  };
  // A form of labels works as a menu: Enter or a hot key ends it, and the answer is the hot key in
  // upper case. Current counts from 1 and moves to the item chosen by its key, as "g" shows. The
  // last case has no Escape; the end of the input takes its place and gives 27.
  const std::vector<Case> cases = {
      {"enter on first", "\r", 'S', 1},
      {"down down enter", Down + Down + "\r", 'K', 3},
      {"hot key lower case", "g", 'G', 4},
      {"hot key upper case", "C", 'C', 2},
      {"unknown keys ignored", "xz9" + Down + "\r", 'C', 2},
      {"escape", Down + Esc, 27, 2},
      {"end of input", Down, 27, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyFeed keys(tc.Con, c.Keys);
    TMenuForm form(tc.Con);
    form.AddLabel('S', " S Snoop", 31, 11, 20, "");
    form.AddLabel('C', " C User Chat", 31, 12, 20, "");
    form.AddLabel('K', " K Kick User", 31, 13, 20, "");
    form.AddLabel('G', " G Kill Ghost", 31, 14, 20, "");
    EXPECT_EQ(form.Execute(), c.Result);
    EXPECT_EQ(form.Current, c.Current);
    // Choosing a label edits nothing, so it must not look like a change to the caller.
    EXPECT_FALSE(form.Changed);
    // On leaving no item is shown as selected.
    for (int y = 11; y <= 14; ++y) EXPECT_EQ(tc.AttrAt(33, y), form.LabelAttr);
  }
}

// F1, and "?" unless an item has it as its hot key, show the keys and choose nothing.
TEST(MenuForm, HelpKeysCallTheHelpAndChooseNothing) {
  struct Case {
    std::string Name, Keys;
    bool QuestionIsHotKey;
    int Helps;
    uint8_t Result;
  };
  // Help returns to the running form: after F1 the "C" still chooses, and two question marks call
  // the help twice. When an item has "?" as its hot key, the item wins and the help is not called.
  const std::vector<Case> cases = {
      {"F1", Ext(Key::F1) + "C", false, 1, 'C'},
      {"question mark", "??" + Esc, false, 2, 27},
      {"question mark as a hot key", "?", true, 0, '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyFeed keys(tc.Con, c.Keys);
    TMenuForm form(tc.Con);
    int helps = 0;
    form.OnHelp = [&helps] { ++helps; };
    form.AddLabel('S', " S Snoop", 31, 11, 20, "");
    form.AddLabel('C', " C User Chat", 31, 12, 20, "");
    if (c.QuestionIsHotKey) form.AddLabel('?', " ? Other", 31, 13, 20, "");
    EXPECT_EQ(form.Execute(), c.Result);
    EXPECT_EQ(helps, c.Helps);
  }
}

TEST(MenuForm, EmptyFormEndsOnlyOnEscape) {
  TestConsole tc;
  // Enter, a letter and an arrow would each act on an item. With none in the form they must be
  // passed over, without reaching for an item that does not exist.
  KeyFeed keys(tc.Con, "\rS" + Down + Esc);
  TMenuForm form(tc.Con);
  EXPECT_EQ(form.Execute(), 27);
  EXPECT_EQ(form.ItemCount, 0);
}

// Items of a grid, added out of column order on the first line:
//   line 1: item 1 at x 40, item 2 at x 1, item 3 at x 20
//   line 2: item 4 at x 1, item 5 at x 20
TEST(MenuForm, CursorKeysMoveBetweenItems) {
  struct Case {
    std::string Name, Keys;
    uint16_t Current;
  };
  // Up and Down follow the order in which items were added, while Left and Right go by column and
  // stay on the line. So Left from item 1 at column 40 goes to item 3 at 20, the nearest, and then
  // to item 2 at 1. Down from item 1 goes to item 2, though it is on the same line. No direction
  // wraps: six times Down stops at item 5.
  const std::vector<Case> cases = {
      {"up on the first item", Up, 1},
      {"right of the rightmost", Right, 1},
      {"left to the nearest", Left, 3},
      {"left twice", Left + Left, 2},
      {"left of the leftmost", Left + Left + Left, 2},
      {"down", Down, 2},
      {"down past the last", Repeat(Down, 6), 5},
      {"left on the second line", Repeat(Down, 4) + Left, 4},
      {"right on the second line", Repeat(Down, 3) + Right, 5},
      {"up from the last", Repeat(Down, 4) + Up, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    KeyFeed keys(tc.Con, c.Keys + Esc);
    TMenuForm form(tc.Con);
    form.AddLabel('A', "Alpha", 40, 1, 8, "help of |14alpha");
    form.AddLabel('B', "Bravo", 1, 1, 8, "help of bravo");
    form.AddLabel('C', "Charlie", 20, 1, 8, "help of charlie");
    form.AddLabel('D', "Delta", 1, 2, 8, "help of delta");
    form.AddLabel('E', "Echo", 20, 2, 8, "help of echo");
    form.Execute();
    EXPECT_EQ(form.Current, c.Current);
  }
}

TEST(MenuForm, SelectedItemShowsItsHelpAndColours) {
  TestConsole tc;
  KeyFeed keys(tc.Con, Down);  // ends by end of input, leaving the help line drawn
  TMenuForm form(tc.Con);
  form.HelpX = 3;
  form.HelpY = 25;
  form.HelpWidth = 20;
  form.AddLabel('A', "Alpha", 1, 1, 8, "first help");
  form.AddLabel('R', "Bravo", 1, 2, 8, "|14second |15help");
  form.Execute();
  // The colour codes take up no columns: "second " fills columns 3 to 9, so "help" starts at
  // column 10 in colour 15. The text is padded to the 20 columns of the help line.
  EXPECT_EQ(tc.Line(25).substr(2, 20), "second help         ");
  EXPECT_EQ(tc.AttrAt(3, 25), 14);
  EXPECT_EQ(tc.AttrAt(10, 25), 15);
  // The help ends at column 22, and the 58 columns after it must not be touched.
  EXPECT_EQ(tc.Line(25).substr(22), std::string(58, ' '));
}

TEST(MenuForm, SelectionRedrawsLabels) {
  // A form that is still running shows the selected label in the selection colours; the
  // help line is off, so nothing but the labels change.
  TestConsole tc;
  uint8_t protocol = 1;
  bool flag = false;
  KeyFeed keys(tc.Con, Down + "\r");  // the toggle is edited, then input ends
  TMenuForm form(tc.Con);
  form.HelpWidth = 0;
  form.AddYesNo('Y', "Yes/No", 1, 1, 10, 1, 7, 3, flag, "");
  form.AddToggle('T', "Toggle", 1, 2, 10, 2, 7, 6, 1, 3, "TELNET RLOGIN SSH", protocol, "");
  form.Execute();
  EXPECT_EQ(form.Current, 2);
  EXPECT_EQ(protocol, 2);
  // Enter went to the selected item only; the first item, passed over by Down, keeps its value.
  EXPECT_FALSE(flag);
  EXPECT_EQ(tc.AttrAt(2, 1), form.LabelAttr);
  EXPECT_EQ(tc.AttrAt(1, 1), form.HotAttr);  // "Y" of "Yes/No"
  EXPECT_EQ(tc.AttrAt(1, 2), form.HotAttr);  // "T" of "Toggle", drawn unselected on leaving
  EXPECT_EQ(tc.Line(25), std::string(80, ' '));
}

TEST(MenuForm, ChangedFlag) {
  struct Case {
    std::string Name, Keys;
    bool Changed;
  };
  // An edit counts when the value kept at its end differs from the one before, so typing "x" and
  // deleting it is no change. A switch counts each time, so yes/no switched twice is one. A
  // directory is compared after its slash is put back: "/tmp/" cut to "/tmp" is the same again,
  // while "/srv" becomes "/srv/" by Enter alone and counts. The "d" opens the directory's editor
  // at once, with no Enter before it.
  const std::vector<Case> cases = {
      {"nothing done", Esc, false},
      {"text edited back to its start", "\rx\b\r" + Esc, false},
      {"text retyped the same", "\r" + CtrlY + "abc\r" + Esc, false},
      {"text changed", "\rx\r" + Esc, true},
      {"yes/no switched twice", Down + "\r\r" + Esc, true},
      {"number retyped the same", Down + Down + "\r" + CtrlY + "7\r" + Esc, false},
      {"number changed", Down + Down + "\r8\r" + Esc, true},
      {"directory kept after its slash was removed", "d\b\r" + Esc, false},
      {"directory changed", "dx\r" + Esc, true},
      {"directory given its slash", Down + Down + Down + Down + "\r\r" + Esc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    std::string text = "abc";
    bool flag = true;
    uint16_t number = 7;
    std::string dir = "/tmp/", bare = "/srv";
    KeyFeed keys(tc.Con, c.Keys);
    TMenuForm form(tc.Con);
    form.AddString('T', "Text", 1, 1, 10, 1, 5, 10, 10, text, "");
    form.AddYesNo('Y', "Flag", 1, 2, 10, 2, 5, 3, flag, "");
    form.AddWord('N', "Number", 1, 3, 10, 3, 7, 5, 0, 100, number, "");
    form.AddItem('D', "Dir", 1, 4, 10, 4, 5, 20, 40, FormKind::Directory, &dir, "");
    form.AddItem('B', "Bare", 1, 5, 10, 5, 5, 20, 40, FormKind::Directory, &bare, "");
    form.Execute();
    EXPECT_EQ(form.Changed, c.Changed);
  }
}

TEST(MenuForm, ClearForgetsItemsAndChanges) {
  TestConsole tc;
  std::string text = "abc", other = "def";
  KeyFeed keys(tc.Con, "\rx\r" + Esc);
  TMenuForm form(tc.Con);
  form.AddString('T', "Text", 1, 1, 10, 1, 5, 10, 10, text, "");
  form.AddString('O', "Other", 1, 2, 10, 2, 5, 10, 10, other, "");
  form.Execute();
  EXPECT_EQ(text, "abcx");
  EXPECT_TRUE(form.Changed);
  form.Clear();
  EXPECT_EQ(form.ItemCount, 0);
  // Current counts from 1 and goes back to 1, even though there is no item yet. Items added next
  // are then entered at the first one.
  EXPECT_EQ(form.Current, 1);
  EXPECT_FALSE(form.Changed);
  // A later run over new items that changes nothing reports nothing changed (the
  // keyboard has no input left, so the run ends at once).
  form.AddString('O', "Other", 1, 2, 10, 2, 5, 10, 10, other, "");
  EXPECT_EQ(form.Execute(), 27);
  EXPECT_FALSE(form.Changed);
}

TEST(MenuForm, ItemsBeyondFiftyAndMismatchedDataAreRefused) {
  // Execute is not called here, so no keys are fed, and it does not matter that the items lie on
  // top of each other.
  TestConsole tc;
  TMenuForm form(tc.Con);
  for (int i = 0; i < MaxFormItems; ++i) EXPECT_TRUE(form.AddLabel('A', "A", 1, 1, 1, ""));
  EXPECT_FALSE(form.AddLabel('B', "B", 1, 2, 1, ""));
  EXPECT_EQ(form.ItemCount, MaxFormItems);

  TMenuForm other(tc.Con);
  uint16_t word = 0;
  std::string text;
  // The type of the pointer must fit the kind, as the form later reads and writes through it. A
  // refused item is not counted, so the form stays empty.
  EXPECT_FALSE(other.AddItem('X', "X", 1, 1, 2, 1, 1, 5, 5, FormKind::Text, &word, ""));
  EXPECT_FALSE(other.AddItem('X', "X", 1, 1, 2, 1, 1, 5, 5, FormKind::Word, &text, ""));
  // The cast gives the null pointer the type a text item takes, so what is refused is the null and
  // not a mismatch.
  EXPECT_FALSE(other.AddItem('X', "X", 1, 1, 2, 1, 1, 5, 5, FormKind::Text,
                             static_cast<std::string*>(nullptr), ""));
  EXPECT_FALSE(other.AddItem('X', "X", 1, 1, 2, 1, 1, 5, 5, 16, &text, ""));
  EXPECT_EQ(other.ItemCount, 0);
}

TEST(MenuForm, OtherKindsShowAndEditTheirValues) {
  struct Case {
    std::string Name;
    uint8_t Kind;
    std::string Keys;
    std::string ShownBefore, ShownAfter;
  };
  std::string text, dir;
  uint8_t byte = 0;
  int32_t number = 0;
  uint32_t word = 0;
  // The comparison covers as many columns as the expected text has. The date is stored with
  // slashes, but only its first five characters fit the field. For the flags, "b" is switched on
  // and off again, "Z" and "a" stay on, and the Escape in the keys closes the letters; the one
  // added later leaves the form.
  const std::vector<Case> cases = {
      {"byte number clamped", FormKind::Byte, "\r" + CtrlY + "300\r", "42   ", "255  "},
      {"long number negative", FormKind::Long, "\r" + CtrlY + "-12\r", "42   ", "-12  "},
      {"directory gets its slash", FormKind::Directory, "\r/tmp\r", "     ", "/tmp/"},
      {"date typed", FormKind::Date, "\r123199\r", "     ", "12/31"},
      {"upper case", FormKind::Upper, "\rabc\r", "     ", "ABC  "},
      {"pipe codes read, not shown", FormKind::Pipe, "\r|14ab\r", "     ", "ab   "},
      {"single byte", FormKind::Char, "\r" + CtrlY + "q\r", "*", "q"},
      {"mask flipped", FormKind::BitMask, "\r", "No   ", "Yes  "},
      {"letter flags", FormKind::Flags, "\rbZb" + Ext(Key::Down) + "a" + Esc,
       "--------------------------", "A------------------------Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    // The variables are shared by the cases and must start afresh in each. The byte starts as '*'
    // for the single character; the byte number sets its own 42 below.
    text.clear();
    byte = '*';
    number = 42;
    word = 0;
    TFormData data;
    switch (c.Kind) {
      case FormKind::Byte:
        byte = 42;
        data = &byte;
        break;
      case FormKind::Char:
        data = &byte;
        break;
      case FormKind::Long:
        data = &number;
        break;
      case FormKind::BitMask:
      case FormKind::Flags:
        data = &word;
        break;
      default:
        data = &text;
        break;
    }
    const int width = c.Kind == FormKind::Flags ? 26 : 5;
    // A single byte takes one character. The others may be longer than their field of 5, as the
    // date with its slashes needs 8.
    const int maxLength = c.Kind == FormKind::Char ? 1 : 8;
    {
      // The first run only shows the value. Its scope ends the feed, which hands the console its
      // former keyboard back before the second feed takes over.
      KeyFeed keys(tc.Con, Esc);
      TMenuForm form(tc.Con);
      ASSERT_TRUE(form.AddItem('V', "Value", 1, 5, 10, 5, 6, width, maxLength, c.Kind, data, ""));
      // A mask item keeps its bits in Maximum, which AddItem has no argument for, so it is set on
      // the item just added and before Execute. The second form has its own items and needs it
      // again.
      if (c.Kind == FormKind::BitMask) form.FormItems.back().Maximum = 6;
      form.Execute();
      EXPECT_EQ(Field(tc, 10, 5, static_cast<int>(c.ShownBefore.size())), c.ShownBefore);
    }
    KeyFeed keys(tc.Con, c.Keys + Esc);
    TMenuForm form(tc.Con);
    form.AddItem('V', "Value", 1, 5, 10, 5, 6, width, maxLength, c.Kind, data, "");
    if (c.Kind == FormKind::BitMask) form.FormItems.back().Maximum = 6;
    form.Execute();
    EXPECT_EQ(Field(tc, 10, 5, static_cast<int>(c.ShownAfter.size())), c.ShownAfter);
    EXPECT_TRUE(form.Changed);
  }
  // Bit 1 is A and bit 26 is Z. This reads what the last case left, so the letter flags must stay
  // at the end of the list.
  EXPECT_EQ(word, (1u << 1) | (1u << 26));
}

TEST(MenuForm, NumberTypedIsReadAndClamped) {
  const std::string Enter = "\r", Bs = "\b";
  struct Case {
    const char* Name;
    int32_t Value, Min, Max;
    int MaxLength;
    std::string Keys;
    int32_t Want;
    bool Changed;
  };
  // Typing goes on at the end of the value shown, so two backspaces clear "42" and one clears "0".
  // Without them "12345" joins "42" and stops at five characters, giving 42123. An empty line or a
  // misplaced minus counts as 0, and only then is the number brought within its limits, so empty
  // becomes 10 when the minimum is 10. The 25 nines would not fit a 64-bit number either, so
  // reading them must stop at the limit instead of wrapping round.
  const Case cases[] = {
      {"unchanged", 42, 0, 100, 3, Enter, 42, false},
      {"above the maximum", 42, 0, 65535, 5, Bs + Bs + "99999" + Enter, 65535, true},
      {"at most the maximum length", 42, 0, 65535, 5, "12345" + Enter, 42123, true},
      {"empty is zero, then raised", 42, 10, 100, 3, Bs + Bs + Enter, 10, true},
      {"negative below the minimum", 42, 0, 100, 3, Bs + Bs + "-5" + Enter, 0, true},
      {"negative within range", 42, -100, 100, 4, Bs + Bs + "-5" + Enter, -5, true},
      {"stray minus is no number", 42, -100, 100, 4, Bs + Bs + "1-2" + Enter, 0, true},
      {"lone minus is no number", 42, -100, 100, 4, Bs + Bs + "-" + Enter, 0, true},
      {"letters are not typed", 7, 0, 1000, 4, "ab3" + Enter, 73, true},
      {"far above the 32-bit range", 0, INT32_MIN, INT32_MAX, 30, Bs + std::string(25, '9') + Enter,
       INT32_MAX, true},
      {"far below the 32-bit range", 0, INT32_MIN, INT32_MAX, 30,
       Bs + "-" + std::string(25, '9') + Enter, INT32_MIN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    int32_t number = c.Value;
    // Enter edits the field; Escape then leaves the form.
    KeyFeed keys(tc.Con, Enter + c.Keys + Esc);
    TMenuForm form(tc.Con);
    ASSERT_TRUE(
        form.AddItem('V', "Value", 1, 5, 10, 5, 6, 10, c.MaxLength, FormKind::Long, &number, ""));
    // The limits are set on the item just added, as AddItem takes none, and must be in place
    // before Execute.
    form.FormItems.back().Minimum = c.Min;
    form.FormItems.back().Maximum = c.Max;
    form.Execute();
    EXPECT_EQ(number, c.Want);
    EXPECT_EQ(form.Changed, c.Changed);
    // Enter ended the line editor; with any other end the value would not show what accepting a
    // line does.
    EXPECT_EQ(form.Input.ExitCode, 13);
  }
}

TEST(MenuForm, SingleByteKeptWhenItsTextIsEmptiedOrUnchanged) {
  struct Case {
    std::string Keys;
    uint8_t Value;
    bool Changed;
  };
  // A byte cannot be empty, so an emptied line keeps the old character and is no change. To type
  // another one the line is cleared first, since it holds one character at most.
  const std::vector<Case> cases = {
      {"\r" + CtrlY + "\r", '*', false},
      {"\r\r", '*', false},
      {"\r" + CtrlY + "*\r", '*', false},
      {"\r" + CtrlY + "#\r", '#', true},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    uint8_t value = '*';
    KeyFeed keys(tc.Con, c.Keys + Esc);
    TMenuForm form(tc.Con);
    form.AddItem('C', "Char", 1, 1, 10, 1, 5, 1, 1, FormKind::Char, &value, "");
    form.Execute();
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(form.Changed, c.Changed);
  }
}

TEST(MenuForm, PasswordIsMaskedWhileEdited) {
  TestConsole tc;
  std::string password;
  KeyFeed keys(tc.Con, "\rabc");  // input ends inside the editor
  TMenuForm form(tc.Con);
  form.AddPassword('P', "Password", 1, 1, 12, 1, 10, 8, 8, password, "");
  form.Execute();
  // What was typed so far is kept when the input ends inside the editor, though no Enter came.
  EXPECT_EQ(password, "abc");
  EXPECT_EQ(Field(tc, 12, 1, 8), "***     ");
  // The form uses the same line editor for its other fields, so a mask left on would show stars in
  // the next plain text.
  EXPECT_FALSE(form.Input.Masked);
}

TEST(MenuForm, ColorItemShowsSampleInItsColour) {
  TestConsole tc;
  uint8_t attr = 0x1E;
  KeyFeed keys(tc.Con, "\r" + Right + Down + "\r" + Esc);
  TMenuForm form(tc.Con);
  form.AddItem('C', "Colour", 1, 3, 10, 3, 7, 8, 0, FormKind::Color, &attr, "");
  form.Execute();
  // One step right and one step down in the colour picker raise both hex digits by one, from 0x1E
  // to 0x2F.
  EXPECT_EQ(attr, 0x2F);
  EXPECT_TRUE(form.Changed);
  EXPECT_EQ(Field(tc, 10, 3, 8), " Sample ");
  EXPECT_EQ(tc.AttrAt(10, 3), 0x2F);
}

// --- The form's decision for a key, without a console or a keyboard ----------------

TFormItem StepItem(uint8_t hotKey, uint8_t kind, uint8_t x, uint8_t y) {
  TFormItem item;
  item.HotKey = hotKey;
  item.Kind = kind;
  item.LabelX = x;
  item.LabelY = y;
  return item;
}

TEST(FormKeyStep, KeysMoveEditChooseAndLeave) {
  // Name and Address on line 1, Port and the Save label on line 2.
  const std::vector<TFormItem> items = {
      StepItem('N', FormKind::Text, 1, 1), StepItem('A', FormKind::Text, 40, 1),
      StepItem('P', FormKind::Word, 1, 2), StepItem('S', FormKind::Label, 20, 2)};
  // Count and Current count from 1, and Item 0 means that no item is concerned. Key 0 with a scan
  // code is an extended key. Key 0 without one means nothing unless Ended is set, which tells the
  // end of the input from a stray 0. Help says whether the form has a help to show.
  struct Case {
    const char* What;
    int Count, Current;
    uint8_t Key, Scan;
    bool Ended, Help;
    FormAction Action;
    int Item;
  };
  const Case cases[] = {
      {"escape", 4, 2, 27, 0, false, true, FormAction::Leave, 0},
      {"the keyboard has ended", 4, 2, 0, 0, true, true, FormAction::Leave, 0},
      {"a lone 0 is no key", 4, 2, 0, 0, false, true, FormAction::None, 0},
      {"enter on a field edits it", 4, 1, 13, 0, false, true, FormAction::Edit, 1},
      {"enter on a label chooses it", 4, 4, 13, 0, false, true, FormAction::Choose, 4},
      {"enter on an empty form", 0, 1, 13, 0, false, true, FormAction::None, 0},
      {"up", 4, 3, 0, Key::Up, false, true, FormAction::Select, 2},
      {"up at the first item", 4, 1, 0, Key::Up, false, true, FormAction::None, 0},
      {"down", 4, 1, 0, Key::Down, false, true, FormAction::Select, 2},
      {"down at the last item", 4, 4, 0, Key::Down, false, true, FormAction::None, 0},
      {"right to the next item on the line", 4, 1, 0, Key::Right, false, true, FormAction::Select,
       2},
      {"right at the line's end", 4, 2, 0, Key::Right, false, true, FormAction::None, 0},
      {"left", 4, 4, 0, Key::Left, false, true, FormAction::Select, 3},
      {"an arrow on an empty form", 0, 1, 0, Key::Down, false, true, FormAction::None, 0},
      {"F1 with help", 4, 1, 0, Key::F1, false, true, FormAction::Help, 0},
      {"F1 without help", 4, 1, 0, Key::F1, false, false, FormAction::None, 0},
      {"? with help", 4, 1, '?', 0, false, true, FormAction::Help, 0},
      {"? without help", 4, 1, '?', 0, false, false, FormAction::None, 0},
      {"a hot key", 4, 1, 'P', 0, false, true, FormAction::HotKey, 3},
      {"a hot key of an item past the count", 3, 1, 'S', 0, false, true, FormAction::None, 0},
      {"a key no item has", 4, 1, 'Z', 0, false, true, FormAction::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TFormStep step = FormKeyStep(items, c.Count, c.Current, c.Key, c.Scan, c.Ended, c.Help);
    EXPECT_EQ(step.Action, c.Action);
    EXPECT_EQ(step.Item, c.Item);
  }
}

TEST(FormKeyStep, AnItemWithTheQuestionMarkAsItsHotKeyTakesIt) {
  const std::vector<TFormItem> items = {StepItem('N', FormKind::Text, 1, 1),
                                        StepItem('?', FormKind::Label, 1, 2),
                                        StepItem('N', FormKind::Text, 1, 3)};
  // Help is available here, so this shows that the hot key is looked up before "?" is taken as a
  // call for help.
  const TFormStep step = FormKeyStep(items, 3, 1, '?', 0, false, true);
  EXPECT_EQ(step.Action, FormAction::HotKey);
  EXPECT_EQ(step.Item, 2);
  // A hot key two items share: the first, then the next after it.
  EXPECT_EQ(ItemWithHotKey(items, 3, 'N', 1), 1);
  // The last argument is the item the search starts at, itself included: from 2 it finds item 3,
  // and from 4, past the end, it gives 0. Starting one after the item just edited leads through
  // the items that share a key and then stops.
  EXPECT_EQ(ItemWithHotKey(items, 3, 'N', 2), 3);
  EXPECT_EQ(ItemWithHotKey(items, 3, 'N', 4), 0);
}

// --- What an edit does to an item's value, without a console or a keyboard ---------

TFormItem EditedItem(uint8_t kind, int32_t minimum, int32_t maximum, uint8_t maxLength = 0,
                     const std::string& rangeMessage = "") {
  TFormItem item;
  item.Kind = kind;
  item.Minimum = minimum;
  item.Maximum = maximum;
  item.MaxLength = maxLength;
  item.RangeMessage = rangeMessage;
  return item;
}

// A value has a text part and a number part, and a kind uses one of them. The helper leaves the
// other at its empty state, so the tests can compare both.
TFormValue Text(const std::string& text) {
  return {text, 0};
}
TFormValue Number(int64_t number) {
  return {"", number};
}

TEST(FormEditStep, EachKindKeepsWhatItsEditMeans) {
  const std::string refused = "Port must be 1-65535";
  const TFormItem text = EditedItem(FormKind::Text, 0, 0, 10);
  const TFormItem password = EditedItem(FormKind::Password, 0, 0, 10);
  const TFormItem directory = EditedItem(FormKind::Directory, 0, 0, 40);
  const TFormItem yesNo = EditedItem(FormKind::YesNo, 0, 0, 3);
  // For a toggle, MaxLength holds the highest value and not a length or a count.
  const TFormItem toggle = EditedItem(FormKind::Toggle, 1, 0, 3);  // 1 to 3
  // Lowest and highest are both 2, so the step wraps round to the same value and must not count as
  // a change.
  const TFormItem single = EditedItem(FormKind::Toggle, 2, 0, 2);  // one choice only
  const TFormItem mask = EditedItem(FormKind::BitMask, 0, 6);
  const TFormItem character = EditedItem(FormKind::Char, 0, 0, 1);
  const TFormItem byte = EditedItem(FormKind::Byte, 0, 255, 5);
  const TFormItem narrowByte = EditedItem(FormKind::Byte, 10, 20, 5);
  const TFormItem word = EditedItem(FormKind::Word, 0, 65535, 5);
  const TFormItem narrowWord = EditedItem(FormKind::Word, 1, 1000, 4);
  // The message changes what happens out of range: this item refuses the number, while the number
  // items above without one bring it within their limits.
  const TFormItem port = EditedItem(FormKind::Word, 1, 65535, 7, refused);
  const TFormItem longer = EditedItem(FormKind::Long, INT32_MIN, INT32_MAX, 12);
  const TFormItem colour = EditedItem(FormKind::Color, 0, 0);
  const TFormItem flags = EditedItem(FormKind::Flags, 0, 0);
  const TFormItem label = EditedItem(FormKind::Label, 0, 0);
  // Item refers to the items declared above, so they must stay alive as long as the cases. Edited
  // holds the typed line as text for fields with a line editor and the new number for colours and
  // letters. For yes/no, toggles and masks it is empty, because the new value follows from Before
  // alone.
  struct Case {
    const char* What;
    const TFormItem& Item;
    TFormValue Before, Edited, After;
    bool Changed;
    std::string Refused;
  };
  // Changed compares the value kept with Before, not the text: "042" over 42 is no change, nor is
  // 999 lowered to a 255 that was there already, while a damaged 0 retyped as "0" is raised to 1
  // and counts. Switching mask 6 turns 0 into 6 and 7 into 1, leaving bit 0 alone. Leading zeros
  // do not make a port too long: seventeen digits ending in 80 give 80. An emptied port reads as
  // 0, is below 1 and is refused.
  const Case cases[] = {
      {"text typed", text, Text("abc"), Text("abcx"), Text("abcx"), true, ""},
      {"text typed back to its start", text, Text("abc"), Text("abc"), Text("abc"), false, ""},
      {"text emptied", text, Text("abc"), Text(""), Text(""), true, ""},
      {"password typed", password, Text("pw"), Text("secret"), Text("secret"), true, ""},
      {"directory given its slash", directory, Text("/srv"), Text("/srv"), Text("/srv/"), true, ""},
      {"directory kept after its slash was removed", directory, Text("/tmp/"), Text("/tmp"),
       Text("/tmp/"), false, ""},
      {"directory changed", directory, Text("/tmp/"), Text("/var/x"), Text("/var/x/"), true, ""},
      {"yes/no switched on", yesNo, Number(0), {}, Number(1), true, ""},
      {"yes/no switched off", yesNo, Number(1), {}, Number(0), true, ""},
      {"toggle steps", toggle, Number(1), {}, Number(2), true, ""},
      {"toggle at its highest starts again", toggle, Number(3), {}, Number(1), true, ""},
      {"toggle damaged below the lowest", toggle, Number(0), {}, Number(1), true, ""},
      {"toggle damaged above the highest", toggle, Number(9), {}, Number(1), true, ""},
      {"toggle of one choice stays", single, Number(2), {}, Number(2), false, ""},
      {"mask bits set", mask, Number(0), {}, Number(6), true, ""},
      {"mask bits cleared, others kept", mask, Number(7), {}, Number(1), true, ""},
      {"single byte typed", character, Number('*'), Text("#"), Number('#'), true, ""},
      {"single byte emptied keeps the byte", character, Number('*'), Text(""), Number('*'), false,
       ""},
      {"single byte retyped", character, Number('*'), Text("*"), Number('*'), false, ""},
      {"single byte from a longer text", character, Number(0), Text("ab"), Number('a'), true, ""},
      {"no byte and none typed", character, Number(0), Text(""), Number(0), false, ""},
      {"byte typed", byte, Number(42), Text("43"), Number(43), true, ""},
      {"byte clamped", byte, Number(42), Text("300"), Number(255), true, ""},
      {"byte negative", byte, Number(42), Text("-5"), Number(0), true, ""},
      {"byte within narrow limits", narrowByte, Number(15), Text("5"), Number(10), true, ""},
      {"byte retyped with a leading zero", byte, Number(42), Text("042"), Number(42), false, ""},
      {"byte clamped to what it was", byte, Number(255), Text("999"), Number(255), false, ""},
      {"word clamped", word, Number(23), Text("99999"), Number(65535), true, ""},
      {"word emptied", word, Number(23), Text(""), Number(0), true, ""},
      {"word of a lone minus", word, Number(23), Text("-"), Number(0), true, ""},
      {"word below its lowest", narrowWord, Number(5), Text("0"), Number(1), true, ""},
      {"word damaged, left as shown", narrowWord, Number(0), Text("0"), Number(1), true, ""},
      {"port typed", port, Number(23), Text("8080"), Number(8080), true, ""},
      {"port retyped", port, Number(23), Text("0023"), Number(23), false, ""},
      {"port with many leading zeros", port, Number(23), Text("00000000000000080"), Number(80),
       true, ""},
      {"port far too high", port, Number(23), Text("99999999999999999"), Number(23), false,
       refused},
      {"port at its highest", port, Number(23), Text("65535"), Number(65535), true, ""},
      {"port too high", port, Number(23), Text("70000"), Number(23), false, refused},
      {"port below its lowest", port, Number(23), Text("0"), Number(23), false, refused},
      {"port emptied", port, Number(23), Text(""), Number(23), false, refused},
      {"port negative", port, Number(23), Text("-1"), Number(23), false, refused},
      {"long negative", longer, Number(42), Text("-12"), Number(-12), true, ""},
      {"long past its type", longer, Number(42), Text("99999999999"), Number(INT32_MAX), true, ""},
      {"long not a number", longer, Number(42), Text("1-2"), Number(0), true, ""},
      {"colour picked", colour, Number(0x1E), Number(0x2F), Number(0x2F), true, ""},
      {"colour picked again", colour, Number(0x1E), Number(0x1E), Number(0x1E), false, ""},
      {"letters toggled", flags, Number(0), Number(6), Number(6), true, ""},
      {"letters toggled back", flags, Number(6), Number(6), Number(6), false, ""},
      {"a label has no value", label, {}, Text("x"), {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TFormEdit edit = FormEditStep(c.Item, c.Before, c.Edited);
    EXPECT_EQ(edit.Refused, c.Refused);
    EXPECT_EQ(edit.Changed, c.Changed);
    // After a refusal only the message and Changed are compared, as there is no new value to
    // store.
    if (c.Refused.empty()) {
      EXPECT_EQ(edit.Value.Text, c.After.Text);
      EXPECT_EQ(edit.Value.Number, c.After.Number);
    }
  }
}

TEST(FormEditStep, TheLineEditorStartsFromTheValueAsText) {
  struct Case {
    uint8_t Kind;
    TFormValue Value;
    std::string Line;
  };
  // The number 0 is shown as "0" and can be edited, but a byte of 0 is no character to show, so
  // its line starts empty.
  const Case cases[] = {
      {FormKind::Text, Text("abc"), "abc"}, {FormKind::Directory, Text("/tmp/"), "/tmp/"},
      {FormKind::Word, Number(23), "23"},   {FormKind::Long, Number(-12), "-12"},
      {FormKind::Byte, Number(0), "0"},     {FormKind::Char, Number('*'), "*"},
      {FormKind::Char, Number(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(FormLineText(EditedItem(c.Kind, 0, 0), c.Value), c.Line);
  }
}

// The form counts a change of what it keeps, not of the text typed for it. Items: a plain
// number 7, a number damaged to 0 below its lowest 1, and a checked number 5 whose text
// out of range is refused.
TEST(MenuForm, ChangedCountsTheValueKept) {
  struct Case {
    std::string Name, Keys;
    int Item;
    uint16_t Stored;
    bool Changed;
  };
  // For the damaged number the first Enter opens the editor on "0" and the second accepts it
  // untouched; the value still goes from 0 to 1 and counts as a change.
  const std::vector<Case> cases = {
      {"number retyped with a leading zero", "\r" + CtrlY + "07\r" + Esc, 0, 7, false},
      {"damaged number brought within its limits", Down + "\r\r" + Esc, 1, 1, true},
      // Refused, then the keyboard ends at the message: nothing was kept.
      {"refused number left at the end of input", Down + Down + "\r" + CtrlY + "0\r", 2, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    uint16_t numbers[3] = {7, 0, 5};
    KeyFeed keys(tc.Con, c.Keys);
    TMenuForm form(tc.Con);
    form.AddWord('N', "Number", 1, 1, 10, 1, 7, 5, 0, 100, numbers[0], "");
    form.AddWord('D', "Damaged", 1, 2, 10, 2, 7, 5, 1, 100, numbers[1], "");
    form.AddWord('C', "Checked", 1, 3, 10, 3, 7, 5, 1, 100, numbers[2], "");
    // Set on the item added last, so only the third number is refused out of range; the second is
    // corrected without a message.
    form.FormItems.back().RangeMessage = "Out of range";
    form.Execute();
    EXPECT_EQ(form.Changed, c.Changed);
    EXPECT_EQ(numbers[c.Item], c.Stored);
  }
}

}  // namespace
}  // namespace warden
