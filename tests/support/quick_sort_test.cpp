#include "support/quick_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/text_utils.h"

namespace warden {
namespace {

std::vector<std::string> Texts(const TQuickSort& table) {
  std::vector<std::string> out;
  for (int i = 1; i <= table.Count(); ++i) out.push_back(table.Item(i).Text);
  return out;
}

void Fill(TQuickSort& table, const std::vector<std::string>& texts) {
  table.Clear();
  for (std::size_t i = 0; i < texts.size(); ++i)
    ASSERT_TRUE(table.Add(texts[i], static_cast<int64_t>(i)));
}

TEST(QuickSort, OrdersByMode) {
  using V = std::vector<std::string>;
  struct Case {
    V input;
    int first, last, mode;
    V want;
  };
  const Case cases[] = {
      {{"9", "100", "12"}, 1, 3, SortNumberAscending, {"9", "12", "100"}},
      {{"9", "100", "12"}, 1, 3, SortTextAscending, {"100", "12", "9"}},
      {{"9", "100", "12"}, 1, 3, SortNumberDescending, {"100", "12", "9"}},
      {{"9", "100", "12"}, 1, 3, SortTextDescending, {"9", "12", "100"}},
      {{"100", " 12 ", "9"}, 1, 3, SortNumberAscending, {"9", " 12 ", "100"}},
      {{"x", "-5", "3"}, 1, 3, SortNumberAscending, {"-5", "x", "3"}},
      // Capitals before small letters, a text's start before the text, bytes unsigned.
      {{"b", "\xe9t", "B", "ab", "a", "", "A"},
       1,
       7,
       SortTextAscending,
       {"", "A", "B", "a", "ab", "b", "\xe9t"}},
      {{"d", "c", "b", "a", "e"}, 2, 4, SortTextAscending, {"d", "a", "b", "c", "e"}},
      {{"b", "a"}, 1, 1, SortTextAscending, {"b", "a"}},
      {{"b", "a"}, 0, 99, SortTextAscending, {"a", "b"}},
      {{"b", "a", "c"}, 1, 3, 4, {"b", "a", "c"}},
      {{"b", "a", "c"}, 1, 3, -1, {"b", "a", "c"}},
      {{}, 1, 0, SortTextAscending, {}},
  };
  for (const Case& c : cases) {
    TQuickSort table;
    Fill(table, c.input);
    table.Sort(c.first, c.last, c.mode);
    EXPECT_EQ(Texts(table), c.want) << "mode " << c.mode << " range " << c.first << ".." << c.last;
  }
}

TEST(QuickSort, SortedAndReversedRangesKeepDistinctOrder) {
  const std::vector<std::string> sorted = {"ALPHA", "Beta", "alpha", "beta", "gamma", "zeta"};
  TQuickSort table;
  Fill(table, sorted);
  table.Sort(1, table.Count(), SortTextAscending);
  EXPECT_EQ(Texts(table), sorted);
  table.Sort(1, table.Count(), SortTextDescending);
  EXPECT_EQ(Texts(table), std::vector<std::string>(sorted.rbegin(), sorted.rend()));
}

TEST(QuickSort, MovesReferencesAndKeepsValuesWithTheirTexts) {
  TQuickSort table;
  Fill(table, {"c", "a", "d", "b"});
  std::set<const SortEntry*> before;
  for (int i = 1; i <= table.Count(); ++i) before.insert(&table.Item(i));
  const SortEntry* entryD = &table.Item(3);
  table.Sort(1, table.Count(), SortTextAscending);
  std::set<const SortEntry*> after;
  for (int i = 1; i <= table.Count(); ++i) after.insert(&table.Item(i));
  EXPECT_EQ(before, after);
  EXPECT_EQ(&table.Item(4), entryD);
  const int64_t wantValues[] = {1, 3, 0, 2};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(table.Item(i).Value, wantValues[i - 1]);
}

TEST(QuickSort, MatchesAReferenceSortOnManyEntriesWithRepeats) {
  std::mt19937 random(12345);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    int kind = static_cast<int>(random() % 4);
    int number = static_cast<int>(random() % 200) - 50;
    if (kind == 0) texts.push_back(IntToText(number));
    if (kind == 1) texts.push_back(" " + IntToText(number) + "  ");
    if (kind == 2)
      texts.push_back(std::string(1 + random() % 3, static_cast<char>('A' + random() % 60)));
    if (kind == 3)
      texts.push_back(std::string(random() % 3, static_cast<char>(0x80 + random() % 128)));
  }
  auto text_below = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  };
  for (int mode = SortTextAscending; mode <= SortNumberDescending; ++mode) {
    TQuickSort table;
    Fill(table, texts);
    table.Sort(1, table.Count(), mode);
    std::vector<std::string> got = Texts(table);
    ASSERT_EQ(got.size(), texts.size());
    std::vector<std::string> gotSorted = got;
    std::vector<std::string> wantSorted = texts;
    std::sort(gotSorted.begin(), gotSorted.end());
    std::sort(wantSorted.begin(), wantSorted.end());
    EXPECT_EQ(gotSorted, wantSorted) << "entries lost or duplicated in mode " << mode;
    for (std::size_t i = 1; i < got.size(); ++i) {
      const std::string& a = got[i - 1];
      const std::string& b = got[i];
      bool wrong = false;
      if (mode == SortTextAscending) wrong = text_below(b, a);
      if (mode == SortTextDescending) wrong = text_below(a, b);
      if (mode == SortNumberAscending) wrong = TextToInt(b) < TextToInt(a);
      if (mode == SortNumberDescending) wrong = TextToInt(a) < TextToInt(b);
      ASSERT_FALSE(wrong) << "mode " << mode << " at " << i << ": '" << a << "' then '" << b << "'";
    }
  }
}

TEST(QuickSort, AddCutsTextsAndStopsWhenFull) {
  TQuickSort table;
  ASSERT_TRUE(table.Add(std::string(200, 'n'), 7));
  EXPECT_EQ(table.Item(1).Text, std::string(160, 'n'));
  EXPECT_EQ(table.Item(1).Value, 7);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  for (int i = 0; i < TQuickSort::MaxEntries; ++i) ASSERT_TRUE(table.Add("f", i));
  EXPECT_FALSE(table.Add("one more", 0));
  EXPECT_EQ(table.Count(), TQuickSort::MaxEntries);
  EXPECT_EQ(table.Item(TQuickSort::MaxEntries + 1).Text, "");
  EXPECT_EQ(table.Item(0).Text, "");
}

}  // namespace
}  // namespace warden
