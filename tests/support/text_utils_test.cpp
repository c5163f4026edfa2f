/*
 * Pins down the exact results of the text helpers, largely through tables whose rows pair a call
 * or an input with the wanted value and are checked in one loop. The edges matter most here: zero
 * and negative widths, the MaxText cap, the limits of int64_t, empty text and bytes above 0x7F.
 * The tests share no state, so a row can be added or changed without touching the others.
 */
#include "support/text_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace warden {
namespace {

TEST(TextUtils, PaddingCutsOrFills) {
  struct Case {
    std::string got, want;
  };
  // Text longer than the width loses its right end, even when padded on the left or centred.
  // Centring puts the odd fill character on the right: 7 - 2 = 5 gives two before "ab" and three
  // after, and with false the fill after the text is left out.
  const Case cases[] = {
      {PadRight("Sysop", 8), "Sysop   "},
      {PadRight("Sysop", 3), "Sys"},
      {PadRight("ab", 0), ""},
      {PadRight("ab", -4), ""},
      {PadLeft("7", 3), "  7"},
      {PadLeft("1234", 3), "123"},
      {PadLeft("x", 4, '0'), "000x"},
      {PadCenter("ab", 7, '*', true), "**ab***"},
      {PadCenter("ab", 7, '*', false), "**ab"},
      {PadCenter("abc", 7, '-', true), "--abc--"},
      {PadCenter("abcdefgh", 3, '*', true), "abc"},
      {RepeatChar('=', 4), "===="},
      {RepeatChar('=', 0), ""},
      {RepeatChar('=', -1), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // Widths above MaxText are capped, not refused, so 300 and 1000 end at the same length.
  EXPECT_EQ(PadRight("", 300).size(), MaxText);
  EXPECT_EQ(RepeatChar('x', 1000).size(), MaxText);
}

TEST(TextUtils, CaseChangesTouchOnlyAsciiLetters) {
  const std::string mixed = "aZ09 [\x81\xe9]{}";
  EXPECT_EQ(ToUpperText(mixed), "AZ09 [\x81\xe9]{}");
  EXPECT_EQ(ToLowerText(mixed), "az09 [\x81\xe9]{}");
}

TEST(TextUtils, TextToIntReadsTrimmedDecimalOrZero) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // Zero is both a value and the answer for unreadable text, so a caller cannot tell "0" from
  // "4x". Blanks are trimmed but a tab is not, and a number one past either end of int64_t gives 0
  // instead of the nearest limit.
  const Case cases[] = {
      {" 42 ", 42},
      {"42", 42},
      {"-17", -17},
      {"+8", 8},
      {"4x", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"1 2", 0},
      {"\t5", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(TextUtils, NumberTexts) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {IntToText(0), "0"},
      {IntToText(-305), "-305"},
      {IntToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {TwoDigits(5), "05"},
      {TwoDigits(0), "00"},
      {TwoDigits(12), "12"},
      {TwoDigits(123), "12"},
      {TwoDigits(-3), "-3"},
      {WithCommas(0), "0"},
      {WithCommas(999), "999"},
      {WithCommas(1000), "1,000"},
      {WithCommas(123456), "123,456"},
      {WithCommas(1234567), "1,234,567"},
      {WithCommas(18446744073709551615ull), "18,446,744,073,709,551,615"},
      {OctalText(0), ""},
      {OctalText(8), "10"},
      {OctalText(0644), "644"},
      {OctalText(0xFFFFFFFFu), "37777777777"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextUtils, Stripping) {
  struct Case {
    std::string got, want;
  };
  // StripControl drops the ESC byte but not the printable "[0m" behind it, and 0x7F and 0xB3 stay.
  const Case cases[] = {
      {StripControl("a\tb\x1b[0m\r\n\x7f\xb3"), "ab[0m\x7f\xb3"},
      {StripLeading("00120", '0'), "120"},
      {StripTrailing("00120", '0'), "0012"},
      {StripBoth("  a b  ", ' '), "a b"},
      {StripBoth("    ", ' '), ""},
      {StripBoth("", ' '), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextUtils, SplitAtWord) {
  const std::string eighty = std::string(71, 'a') + ' ' + std::string(8, 'b');  // space at 72
  struct Case {
    std::string line;
    int column;
    int wantCut;
    std::string wantLine, wantRest;
  };
  // The cut is the 1-based column of the last space before the given column, and that space
  // belongs to neither part: in "a b c d" with column 6 the space at 4 wins, leaving "a b" and "c
  // d". A cut of 0 means the line is unchanged.
  const Case cases[] = {
      {eighty, 79, 72, std::string(71, 'a'), std::string(8, 'b')},
      {std::string(80, 'x'), 79, 0, std::string(80, 'x'), ""},
      // Shorter than the column: nothing to wrap.
      {"hello world", 20, 0, "hello world", ""},
      // The only space lies at or after the column.
      {"abcdef gh", 7, 0, "abcdef gh", ""},
      {"abcdef gh", 8, 7, "abcdef", "gh"},
      // The last space before the column wins, not the first.
      {"a b c d", 6, 4, "a b", "c d"},
      // A trailing space: the rest is empty.
      {"abc ", 4, 0, "abc ", ""},
      {"abc ", 5, 0, "abc ", ""},
      {"ab  ", 4, 3, "ab", " "},
      {" abc", 3, 1, "", "abc"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    // Filled beforehand to prove that rest is emptied even when no cut is made.
    std::string rest = "stale";
    EXPECT_EQ(SplitAtWord(line, rest, c.column), c.wantCut) << c.line << " @" << c.column;
    EXPECT_EQ(line, c.wantLine) << c.line << " @" << c.column;
    EXPECT_EQ(rest, c.wantRest) << c.line << " @" << c.column;
  }
}

}  // namespace
}  // namespace warden
