/*
 * Exercises a one-line text editor at two levels. The console tests send key bytes through a feed
 * into a TMenuInput on a fresh test console, let EditText run to an exit key or the end of input,
 * then compare the returned text, exit code, changed flag, screen row and cursor. The step tests
 * need neither console nor keys: they pass a state and one key to LineEditStep and compare the
 * state, exit code and draw list that come back. Most tests are tables of cases run in a loop, so
 * a new behaviour usually means a new row.
 */
#include "console/menu_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/key_feed.h"
#include "console/test_console.h"

namespace warden {
namespace {

// Keys for a widget created after this; they end in end of input.
using KeyPipe = KeyFeed;

// The keys the editor moves with (the feed sends them as a terminal does).
const std::string Up = Ext(Key::Up), Right = Ext(Key::Right), Left = Ext(Key::Left),
                  Home = Ext(Key::Home), End = Ext(Key::End), Del = Ext(Key::Delete),
                  WordLeft = Ext(Key::CtrlLeft), WordRight = Ext(Key::CtrlRight);
const std::string Enter = "\r", Bs = "\b", CtrlY = "\x19";

// Repeats a whole key, which may be several bytes long, so Times(Left, 3) is three presses of
// Left. A count of zero gives an empty string.
std::string Times(const std::string& key, int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += key;
  return keys;
}

// Screen columns and rows count from 1, while the strings that Line returns count from 0. Column
// 10 is therefore index 9, which is why the checks below use FieldX - 1.
constexpr int FieldX = 10, FieldY = 5;
const char Pad = '\xB0';

// Rows fill these members by position, so a row may stop after Want and take the defaults, but one
// that changes a late member has to spell out those before it. The Tab row repeats Text, 20 and 40
// just to reach Exit. A new member belongs at the end, with a default.
struct EditCase {
  const char* Name;
  std::string Start;
  std::string Keys;
  std::string Want;
  uint8_t Mode = InputMode::Text;
  int Width = 20, Max = 40;
  // The code expected from the editor: the byte of an ordinary exit key, or the scan code of an
  // extended one, as in the Up row, where 72 is \x48. Input that runs out gives 27.
  uint8_t Exit = 13;
  std::string ExitKeys = "\r";
  std::string ExitExtKeys = "";
  std::string Queued = "";  // key bytes already waiting in the editor's keyboard
};

struct EditResult {
  std::string Text;
  uint8_t Exit;
  bool Changed;
};

// Plays one case through a new editor. The result holds copies, since the editor and the feed are
// gone once this returns.
EditResult Edit(TestConsole& tc, const EditCase& c) {
  KeyPipe keys(tc.Con, c.Keys);
  TMenuInput input(tc.Con);
  input.ExitKeys = c.ExitKeys;
  input.ExitExtKeys = c.ExitExtKeys;
  // These bytes are read before the feed's, which lets a case put an Escape in front of other
  // keys: queued "ab" and Escape end the edit at "ab", and the "c" in the feed is not typed. The
  // cast keeps bytes above 127 from turning negative where char is signed.
  for (char k : c.Queued) input.Keyboard.PushKey(static_cast<uint8_t>(k));
  std::string text = input.EditText(FieldX, FieldY, c.Width, c.Max, c.Mode, c.Start);
  return {text, input.ExitCode, input.Changed};
}

// In date mode the slash follows the second digit at once: "12" becomes "12/", Backspace takes the
// slash away again, and a typed 3 first puts it back, giving "12/3". The same rule explains why
// "1a/2" ends as "12/": the letter and the early slash are refused.
TEST(MenuInput, KeysEditTheText) {
  const EditCase cases[] = {
      {"numbers take digits and minus", "", "a1-b2 " + Enter, "1-2", InputMode::Number},
      {"upper case", "", "ab1" + Enter, "AB1", InputMode::Upper},
      {"any text", "", "aB \xB0~" + Enter, "aB \xB0~"},
      {"date adds slashes", "", "123199" + Enter, "12/31/99", InputMode::Date, 8, 8},
      {"date slash before a digit", "", "12" + Bs + "3" + Enter, "12/3", InputMode::Date, 8, 8},
      {"date takes no letters", "", "1a/2" + Enter, "12/", InputMode::Date, 8, 8},
      {"full text takes no more", "12345", "6" + Enter, "12345", InputMode::Number, 5, 5},
      {"insert in the middle", "abc", Left + Left + "x" + Enter, "axbc"},
      {"left stops at the start", "abc", Home + Left + "x" + Enter, "xabc"},
      {"right stops at the end", "ab", Right + "c" + Enter, "abc"},
      {"backspace at the start", "abc", Home + Bs + Enter, "abc"},
      {"backspace in the middle", "abc", Left + Bs + Enter, "ac"},
      {"delete at the start", "abc", Home + Del + Enter, "bc"},
      {"delete past the end", "abc", Del + Enter, "abc"},
      {"Ctrl-Y empties", "abc", CtrlY + "zz" + Enter, "zz"},
      {"Escape is no exit key by default", "", "x" + Enter, "x", InputMode::Text, 20, 40, 13, "\r",
       "", "\x1b"},
      {"Escape when asked for", "", "c" + Enter, "ab", InputMode::Text, 20, 40, 27, "\r\x1b", "",
       "ab\x1b"},
      {"Tab when asked for", "", "a\tb" + Enter, "a", InputMode::Text, 20, 40, 9, "\t\r"},
      {"extended exit key", "", "a" + Up + "b" + Enter, "a", InputMode::Text, 20, 40, 72, "\r",
       "\x48"},
      {"Up is ignored by default", "", "a" + Up + "b" + Enter, "ab"},
      {"byte 255 can end editing", "", "a\xFF", "a", InputMode::Text, 20, 40, 255, "\xFF"},
      {"other control bytes are ignored", "", "a\x01\x02\tb" + Enter, "ab"},
      {"input that ends reads as Escape", "", "ab", "ab", InputMode::Text, 20, 40, 27},
      // Ctrl-Left and Ctrl-Right arrive as the terminal sends them ("ESC [1;5D"), move by
      // words and type nothing.
      {"word left", "foo bar baz", WordLeft + "X" + Enter, "foo bar Xbaz"},
      {"word left twice", "foo bar baz", WordLeft + WordLeft + "X" + Enter, "foo Xbar baz"},
      {"word left to the start", "foo bar", Times(WordLeft, 3) + "X" + Enter, "Xfoo bar"},
      {"word left from a blank", "foo bar", Times(Left, 4) + WordLeft + "X" + Enter, "Xfoo bar"},
      {"word left over trailing blanks", "foo  ", WordLeft + "X" + Enter, "Xfoo  "},
      {"word right", "foo bar baz", Home + WordRight + "X" + Enter, "foo Xbar baz"},
      {"word right twice", "foo bar baz", Home + WordRight + WordRight + "X" + Enter,
       "foo bar Xbaz"},
      {"word right to the end", "foo bar baz", Home + Times(WordRight, 3) + "X" + Enter,
       "foo bar bazX"},
      {"word keys queued before the terminal's bytes", "foo bar baz", "X" + Enter, "foo bar Xbaz",
       InputMode::Text, 20, 40, 13, "\r", "", Ext(Key::CtrlLeft)},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A console for each case keeps the screen, cursor and unread keys of one row from reaching
    // the next.
    TestConsole tc;
    const EditResult r = Edit(tc, c);
    EXPECT_EQ(r.Text, c.Want);
    EXPECT_EQ(r.Exit, c.Exit);
    // The flag follows from the two texts, so rows need no column for it. Keys that were refused,
    // such as the 6 typed into a full "12345", must leave it false.
    EXPECT_EQ(r.Changed, c.Want != c.Start);
  }
}

// What counts is the final text, not whether keys did something: deleting the c of "abc" and
// typing it again is no change, while typing C instead is one.
TEST(MenuInput, ChangedComparesTheEndWithTheStart) {
  struct Case {
    std::string Start, Keys;
    bool Changed;
  };
  const Case cases[] = {
      {"abc", Bs + "c" + Enter, false},
      {"abc", CtrlY + "abc" + Enter, false},
      {"abc", Enter, false},
      {"abc", Bs + "C" + Enter, true},
      {"", Enter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    TestConsole tc;
    KeyPipe keys(tc.Con, c.Keys);
    TMenuInput input(tc.Con);
    // Starts from the opposite value, so the cases that expect false fail if EditText leaves the
    // flag as it found it.
    input.Changed = true;
    input.EditText(FieldX, FieldY, 10, 10, InputMode::Text, c.Start);
    EXPECT_EQ(input.Changed, c.Changed);
  }
}

// Typing at the end keeps a free column for the cursor: eight letters in five columns show "efgh"
// and one pad, with the cursor at offset 4. End shows "defgh" instead and puts the cursor at
// offset 5, just past the field. The last row shows that the maximum limits typing only: a start
// text of six characters survives a maximum of four.
TEST(MenuInput, FieldScrollsSidewaysAndStaysInItsColumns) {
  struct Case {
    const char* Name;
    std::string Start, Keys;
    int Width, Max;
    std::string Field;  // what the field's columns show
    int Cursor;         // cursor column relative to the field's first column
    std::string Want;
    std::string Queued = "";  // key bytes already waiting in the editor's keyboard
  };
  const std::string typed = "abcdefgh";
  const Case cases[] = {
      {"start longer than the field", "hello", Enter, 3, 10, "llo", 3, "hello"},
      {"typing scrolls", "", typed + Enter, 5, 20, "efgh" + std::string(1, Pad), 4, typed},
      {"Home shows the start", "", typed + Home + Enter, 5, 20, "abcde", 0, typed},
      {"End shows the end", "", typed + Home + End + Enter, 5, 20, "defgh", 5, typed},
      {"Left past the first column", "", typed + Times(Left, 5) + Enter, 5, 20, "defgh", 0, typed},
      {"Right past the last column", "", typed + Home + Times(Right, 5) + Enter, 5, 20, "bcdef", 4,
       typed},
      {"Backspace at the first column", "", typed + Times(Left, 4) + Bs + Enter, 5, 20,
       "efgh" + std::string(1, Pad), 0, "abcefgh"},
      {"typing after Home", "", typed + Home + "xy" + Enter, 5, 20, "xyabc", 2, "xyabcdefgh"},
      {"Ctrl-Y starts over", "", typed + CtrlY + "z" + Enter, 5, 20, "z" + std::string(4, Pad), 1,
       "z"},
      {"field as long as the text", "", "abcdef" + Enter, 5, 5, "abcde", 5, "abcde"},
      {"one-column field", "x", Bs + "y" + Enter, 1, 1, "y", 1, "y"},
      {"one-column field, longer text", "", "abc" + Enter, 1, 10, "c", 1, "abc"},
      {"one-column field, typing before the end", "abc", Left + Left + "x" + Enter, 1, 10, "b", 0,
       "axbc"},
      {"one-column field, word left", "c cb", WordLeft + Enter, 1, 10, "c", 0, "c cb"},
      {"start longer than the maximum", "abcdef", Times(Left, 3) + Times(Right, 3) + Enter, 2, 4,
       "ef", 2, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestConsole tc;
    // Fills the row with a marker first, so that a write to the left or right of the field shows
    // up in the checks below.
    tc->WriteXY(1, FieldY, 7, std::string(80, '#'));
    KeyPipe keys(tc.Con, c.Keys);
    TMenuInput input(tc.Con);
    for (char k : c.Queued) input.Keyboard.PushKey(static_cast<uint8_t>(k));
    const std::string text =
        input.EditText(FieldX, FieldY, c.Width, c.Max, InputMode::Text, c.Start);
    EXPECT_EQ(text, c.Want);
    const std::string line = tc.Line(FieldY);
    EXPECT_EQ(line.substr(FieldX - 1, static_cast<size_t>(c.Width)), c.Field);
    EXPECT_EQ(line.substr(0, FieldX - 1), std::string(FieldX - 1, '#'));
    // From the column after the field to column 80. With a width of 5 that is columns 15 to 80, or
    // 80 - 10 + 1 - 5 = 66 markers. The cursor may stand in the first of them, but nothing may be
    // drawn there.
    EXPECT_EQ(line.substr(static_cast<size_t>(FieldX - 1 + c.Width)),
              std::string(static_cast<size_t>(80 - FieldX + 1 - c.Width), '#'));
    EXPECT_EQ(tc->CursorX, FieldX + c.Cursor);
    EXPECT_EQ(tc->CursorY, FieldY);
    for (int i = 0; i < c.Width; ++i) {
      // Padding is told from text by its character alone, so a row whose text held the pad byte
      // would be checked against the wrong colour.
      const bool pad = c.Field[static_cast<size_t>(i)] == Pad;
      EXPECT_EQ(tc.AttrAt(FieldX + i, FieldY), pad ? input.PadAttr : input.EditAttr) << i;
    }
  }
}

// Masking affects the drawing only. Typing "ab", Left and "x" after "pass" gives "passaxb",
// returned in the clear, while the screen has seven stars and one pad in the eight columns.
TEST(MenuInput, MaskedTextDrawsStars) {
  TestConsole tc;
  KeyPipe keys(tc.Con, "ab" + Left + "x" + Enter);
  TMenuInput input(tc.Con);
  input.Masked = true;
  input.PadChar = '.';
  const std::string text = input.EditText(FieldX, FieldY, 8, 20, InputMode::Text, "pass");
  EXPECT_EQ(text, "passaxb");
  EXPECT_EQ(tc.Line(FieldY).substr(FieldX - 1, 8), "*******.");
}

// An extended key takes two reads, first 0 and then its scan code, here 72 for Up. A caller that
// gets 0 has to read again to know the key.
TEST(MenuInput, ReadKeyComesFromTheEditorsKeyboard) {
  TestConsole tc;
  KeyPipe keys(tc.Con, "q" + Up);
  TMenuInput input(tc.Con);
  EXPECT_EQ(input.ReadKey(), 'q');
  EXPECT_EQ(input.ReadKey(), 0);
  EXPECT_EQ(input.ReadKey(), 72);
}

// --- The editor's step, without a console or a keyboard ----------------------------

TLineField StepField() {
  // The width of 5 is below the maximum of 8, so short texts can reach both scrolling and the
  // length limit. Up is made an exit key and Down is not, which gives the table one extended key
  // of each sort.
  TLineField field;
  field.X = 10;
  field.Y = 5;
  field.Width = 5;
  field.MaxLength = 8;
  field.ExitExtKeys = std::string(1, static_cast<char>(Key::Up));
  return field;
}

// A state lists the text, the cursor's position in it, the first character shown and the cursor's
// column in the field, counted from 1. They stay tied together: column = position - first shown +
// 1. End on "abcdefg" gives position 8, first shown 3 and column 6, one past the five columns.
TEST(LineEditStep, EachKeyTakesTheStateOn) {
  struct Case {
    const char* What;
    TLineEdit Before;
    // An ordinary key goes in Key with Scan 0; an extended key has Key 0 and its code in Scan.
    uint8_t Key, Scan;
    TLineEdit After;
    // Zero means that editing goes on.
    uint8_t Exit = 0;
  };
  const Case cases[] = {
      {"typing at the end", {"ab", 3, 1, 3}, 'c', 0, {"abc", 4, 1, 4}},
      {"typing in the middle", {"ac", 2, 1, 2}, 'b', 0, {"abc", 3, 1, 3}},
      {"typing at the field's edge scrolls", {"abcd", 5, 1, 5}, 'e', 0, {"abcde", 6, 2, 5}},
      {"the maximum length holds", {"abcdefgh", 9, 4, 6}, 'x', 0, {"abcdefgh", 9, 4, 6}},
      {"left at the start stays", {"ab", 1, 1, 1}, 0, Key::Left, {"ab", 1, 1, 1}},
      {"left at the first column scrolls back",
       {"abcdefg", 3, 3, 1},
       0,
       Key::Left,
       {"abcdefg", 2, 2, 1}},
      {"right at the field's edge scrolls",
       {"abcdefg", 5, 1, 5},
       0,
       Key::Right,
       {"abcdefg", 6, 2, 5}},
      {"right at the end stays", {"ab", 3, 1, 3}, 0, Key::Right, {"ab", 3, 1, 3}},
      {"home", {"abcdefg", 8, 3, 6}, 0, Key::Home, {"abcdefg", 1, 1, 1}},
      {"end: the cursor after the text", {"abcdefg", 1, 1, 1}, 0, Key::End, {"abcdefg", 8, 3, 6}},
      {"backspace", {"abc", 4, 1, 4}, Key::Backspace, 0, {"ab", 3, 1, 3}},
      {"backspace at the start", {"abc", 1, 1, 1}, Key::Backspace, 0, {"abc", 1, 1, 1}},
      {"delete under the cursor", {"abc", 2, 1, 2}, 0, Key::Delete, {"ac", 2, 1, 2}},
      {"delete at the end", {"abc", 4, 1, 4}, 0, Key::Delete, {"abc", 4, 1, 4}},
      {"ctrl-y empties the field", {"abc", 4, 1, 4}, 25, 0, {"", 1, 1, 1}},
      {"word left", {"ab cd", 6, 1, 6}, 0, Key::CtrlLeft, {"ab cd", 4, 1, 4}},
      {"word right", {"ab cd", 1, 1, 1}, 0, Key::CtrlRight, {"ab cd", 4, 1, 4}},
      {"a control byte that is no exit key", {"ab", 3, 1, 3}, '\t', 0, {"ab", 3, 1, 3}},
      {"an exit key", {"ab", 2, 1, 2}, '\r', 0, {"ab", 2, 1, 2}, '\r'},
      {"an extended exit key", {"ab", 2, 1, 2}, 0, Key::Up, {"ab", 2, 1, 2}, Key::Up},
      {"another extended key", {"ab", 2, 1, 2}, 0, Key::Down, {"ab", 2, 1, 2}},
  };
  // One field serves all rows, because each row brings its own state and none depends on the one
  // before.
  const TLineField field = StepField();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TLineStep step = LineEditStep(field, c.Before, c.Key, c.Scan);
    EXPECT_EQ(step.State.Text, c.After.Text);
    EXPECT_EQ(step.State.Position, c.After.Position);
    EXPECT_EQ(step.State.FirstShown, c.After.FirstShown);
    EXPECT_EQ(step.State.Column, c.After.Column);
    EXPECT_EQ(step.ExitCode, c.Exit);
  }
}

TEST(LineEditStep, ModesFilterAndShapeWhatIsTyped) {
  struct Case {
    const char* What;
    uint8_t Mode;
    std::string Before;
    std::string Keys;
    std::string After;
  };
  const Case cases[] = {
      {"upper case", InputMode::Upper, "", "ab1", "AB1"},
      {"numbers take digits and a minus", InputMode::Number, "", "-1x2", "-12"},
      {"a date gets its slashes", InputMode::Date, "", "010224", "01/02/24"},
      {"a date refuses letters", InputMode::Date, "", "0a1", "01/"},
      {"text takes any printable byte", InputMode::Text, "", "a \x80", "a \x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case sets its own mode on a new field. The longest result, "01/02/24", is exactly the
    // maximum of 8 characters, so a smaller limit in StepField would cut it.
    TLineField field = StepField();
    field.Mode = c.Mode;
    TLineStep step = StartLineEdit(field, c.Before);
    // Each result is the state for the next byte, so the text grows as it would under real typing.
    for (char k : c.Keys)
      step = LineEditStep(field, std::move(step.State), static_cast<uint8_t>(k), 0);
    EXPECT_EQ(step.State.Text, c.After);
  }
}

// The steps form one chain, each starting from the state the last one left, so their order
// matters. A draw holds a screen column, an attribute and a text; the entry marked true places the
// cursor and comes last.
TEST(LineEditStep, WhatEachStepDraws) {
  TLineField field = StepField();
  const std::string pad(1, Pad);
  // The opening shows the end of a long text with the cursor just past the field.
  TLineStep step = StartLineEdit(field, "hello world");
  // Eleven characters put the cursor at position 12, and the five columns show characters 7 to 11.
  // On screen the cursor is at 10 + 6 - 1 = 15. The text is longer than the field's maximum of 8
  // and is still not cut.
  EXPECT_EQ(step.State.Position, 12);
  EXPECT_EQ(step.State.FirstShown, 7);
  EXPECT_EQ(step.State.Column, 6);
  EXPECT_EQ(step.Draws, (std::vector<TLineDraw>{{10, 31, "world"}, {15, 0, "", true}}));
  // A short text is padded out to the field's width.
  step = StartLineEdit(field, "ab");
  EXPECT_EQ(step.Draws,
            (std::vector<TLineDraw>{{10, 31, "ab"}, {12, 23, pad + pad + pad}, {12, 0, "", true}}));
  // A byte typed at the end is drawn alone, masked when the field is.
  field.Masked = true;
  // Masking is switched on after "ab" was drawn, and the step does not redraw those two: only the
  // new byte, in column 12, comes out as a star.
  step = LineEditStep(field, step.State, 'c', 0);
  EXPECT_EQ(step.Draws, (std::vector<TLineDraw>{{12, 31, "*"}, {13, 0, "", true}}));
  // A move inside the field only places the cursor.
  step = LineEditStep(field, step.State, 0, Key::Left);
  EXPECT_EQ(step.Draws, (std::vector<TLineDraw>{{12, 0, "", true}}));
  // A key that changes nothing draws nothing.
  step = LineEditStep(field, step.State, '\t', 0);
  EXPECT_TRUE(step.Draws.empty());
}

}  // namespace
}  // namespace warden
