#pragma once
// A scrolling list of text items inside a box: a highlight bar moved with the cursor
// keys, search as the user types, and the key that ended it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/menu_box.h"
#include "console/output.h"

namespace warden {

inline constexpr int32_t MaxMenuItems = 10000;

// One row of a list. Tag 0 none, 1 tagged, 2 may not be tagged.
struct TMenuItem {
  std::string Text;
  uint8_t Tag = 0;
};

class TMenuList {
 public:
  // Shows the search text; called with an empty text when the search is dropped.
  using TSearchProc = std::function<void(TMenuList& list, const std::string& text)>;

  // Creates `Box` on the same console; the list reads the console's keyboard.
  explicit TMenuList(TOutput& console);
  // Frees the box (screen untouched) and all items.
  ~TMenuList() = default;
  TMenuList(const TMenuList&) = delete;
  TMenuList& operator=(const TMenuList&) = delete;

  // Appends an item (text cut to 255 bytes); tag 1 counts in `TagCount`. A list that
  // already holds MaxMenuItems ignores further items.
  void Add(const std::string& text, uint8_t tag);
  void Clear();
  // Lays out and draws the list in the box (x1, y1)-(x2, y2), then, unless `NoInput`,
  // reads keys until an exit key; the result is in `ExitCode` and `Current`.
  void Open(int x1, int y1, int x2, int y2);
  // Draws every visible row and the scroll bar.
  void DrawPage();
  void DrawItem(int32_t index, bool highlighted);
  void DrawScrollBar();
  void SetSearchProc(TSearchProc proc);

  // Item `n`, counted from 1.
  const TMenuItem& Item(int32_t n) const { return Items[static_cast<size_t>(n - 1)]; }

  // The search display used unless the caller replaces it.
  static void DefaultSearch(TMenuList& list, const std::string& text);

  TOutput& Console;
  // The console's keyboard.
  TInput& Keyboard;
  std::vector<TMenuItem> Items;
  TMenuBox Box;
  uint8_t SelAttr = 31;
  uint8_t ItemAttr = 113;
  bool ScrollBar = true;
  uint8_t Align = 0;  // 0 left, 1 right, 2 centred
  std::string ExitKeys = "\r\x1b";
  std::string ExitExtKeys;
  uint8_t ExitCode = 0;
  int32_t Current = 1;
  int32_t TopItem = 1;
  bool NoFrame = false;
  int32_t ItemCount = 0;
  uint16_t TagCount = 0;
  int32_t Width = 0;
  int32_t Rows = 0;
  uint8_t ListX = 1;
  uint8_t ListY = 1;
  bool NoInput = false;
  uint8_t ThumbLine = 0;
  TSearchProc OnSearch = DefaultSearch;
  uint8_t SearchX = 0;
  uint8_t SearchY = 0;
  uint8_t SearchAttr = 0;

 private:
  void RunKeys();
  void HandleExtKey(uint8_t scan);
  void StepBy(int32_t delta);
  void RedrawMove(int32_t oldCurrent, int32_t oldTop);
  void Search();
  void DropSearch();
  void Finish(uint8_t code);

  std::string SearchText;
};

}  // namespace warden
