#pragma once
// A table of texts, each with a 64-bit companion value, sorted in place by text or by the
// number the text holds. Entries are 1-based; sorting moves references, never entries.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace warden {

struct SortEntry {
  std::string Text;   // at most MaxSortText bytes
  int64_t Value = 0;  // the caller's; the table never looks at it
};

enum SortMode : int {
  SortTextAscending = 0,
  SortTextDescending = 1,
  SortNumberAscending = 2,
  SortNumberDescending = 3,
};

class TQuickSort {
 public:
  static constexpr int MaxEntries = 10000;
  static constexpr std::size_t MaxSortText = 160;

  TQuickSort() = default;
  TQuickSort(const TQuickSort&) = delete;
  TQuickSort& operator=(const TQuickSort&) = delete;

  uint16_t Count() const { return static_cast<uint16_t>(Items.size()); }
  void Clear();
  // Appends at index Count() + 1; false when the table is full or memory runs out.
  [[nodiscard]] bool Add(const std::string& text, int64_t value);
  // Sorts the entries first..last; an unknown mode leaves them as they are.
  void Sort(int first, int last, int mode);
  // The entry at 1 <= index <= Count().
  const SortEntry& Item(int index) const;
  SortEntry& Item(int index);

 private:
  std::vector<std::unique_ptr<SortEntry>> Items;
};

}  // namespace warden
