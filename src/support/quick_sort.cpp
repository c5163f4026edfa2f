#include "support/quick_sort.h"

#include <algorithm>
#include <new>

#include "support/text_utils.h"

namespace warden {
namespace {

// Byte-wise on unsigned values; a text that is the start of the other is below it.
int CompareText(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    auto x = static_cast<unsigned char>(a[k]);
    auto y = static_cast<unsigned char>(b[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// True when a goes before b in the mode's order.
bool Before(const std::string& a, const std::string& b, int mode) {
  switch (mode) {
    case SortTextAscending:
      return CompareText(a, b) < 0;
    case SortTextDescending:
      return CompareText(a, b) > 0;
    case SortNumberAscending:
      return TextToInt(a) < TextToInt(b);
    default:
      return TextToInt(a) > TextToInt(b);
  }
}

using ItemList = std::vector<std::unique_ptr<SortEntry>>;

// Middle-pivot quicksort on 1-based indexes. Recursing into the smaller part and looping
// on the larger gives the same order as recursing into both but bounds the depth.
void SortRange(ItemList& items, int first, int last, int mode) {
  auto at = [&](int index) -> std::unique_ptr<SortEntry>& {
    return items[static_cast<std::size_t>(index - 1)];
  };
  while (first < last) {
    int i = first;
    int j = last;
    const std::string pivot = at((first + last) / 2)->Text;
    do {
      while (Before(at(i)->Text, pivot, mode)) ++i;
      while (Before(pivot, at(j)->Text, mode)) --j;
      if (i <= j) {
        std::swap(at(i), at(j));
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - first < last - i) {
      if (first < j) SortRange(items, first, j, mode);
      first = i;
    } else {
      if (i < last) SortRange(items, i, last, mode);
      last = j;
    }
  }
}

}  // namespace

void TQuickSort::Clear() {
  Items.clear();
}

bool TQuickSort::Add(const std::string& text, int64_t value) {
  if (Items.size() >= static_cast<std::size_t>(MaxEntries)) return false;
  try {
    auto entry = std::make_unique<SortEntry>();
    entry->Text = text.substr(0, MaxSortText);
    entry->Value = value;
    Items.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TQuickSort::Sort(int first, int last, int mode) {
  if (Items.empty() || mode < SortTextAscending || mode > SortNumberDescending) return;
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(Items.size()));
  SortRange(Items, first, last, mode);
}

const SortEntry& TQuickSort::Item(int index) const {
  static const SortEntry none;
  if (index < 1 || index > static_cast<int>(Items.size())) return none;
  return *Items[static_cast<std::size_t>(index - 1)];
}

SortEntry& TQuickSort::Item(int index) {
  static SortEntry none;
  if (index < 1 || index > static_cast<int>(Items.size())) {
    none = SortEntry{};
    return none;
  }
  return *Items[static_cast<std::size_t>(index - 1)];
}

}  // namespace warden
