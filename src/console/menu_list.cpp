/*
 * Shows a scrolling pick list in a box and lets the user move a highlight or type part of an
 * item's text to find it. Items are added first; `Open` then settles the position, draws the page
 * and stays in `RunKeys` until an exit key arrives or the input ends, unless `NoInput` is set.
 * `Current` and `TopItem`, both counted from 1, are the shared state: the key handlers change them
 * and then redraw a page or just two rows. The result is left in `ExitCode` and `Current`.
 */
#include "console/menu_list.h"

#include <algorithm>

namespace warden {

namespace {

constexpr uint8_t TrackChar = 0xB0;  // light shade
constexpr uint8_t ThumbChar = 0xB2;  // dark shade
constexpr size_t MaxText = 255;
constexpr size_t SearchShown = 15;
// The 15 shown characters plus the two brackets.
constexpr int SearchField = 17;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// `upperNeedle` must already be in upper case, which `RunKeys` sees to as it collects the text. An
// empty needle matches any text, so callers keep it from getting here.
bool ContainsUpper(const std::string& text, const std::string& upperNeedle) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), Upper);
  return folded.find(upperNeedle) != std::string::npos;
}

}  // namespace

TMenuList::TMenuList(TOutput& console)
    : Console(console), Keyboard(console.Keyboard()), Box(console) {}

// A full list ignores the item without telling the caller. `ItemCount` follows the vector's size,
// and `TagCount` counts the items added with tag 1.
void TMenuList::Add(const std::string& text, uint8_t tag) {
  if (static_cast<int32_t>(Items.size()) >= MaxMenuItems) return;
  Items.push_back(TMenuItem{text.substr(0, MaxText), tag});
  ItemCount = static_cast<int32_t>(Items.size());
  if (tag == 1) ++TagCount;
}

// `Current` and `TopItem` stay as they are, so a refilled list reopens at the same place if that
// still exists; otherwise `Open` goes back to the first item.
void TMenuList::Clear() {
  Items.clear();
  ItemCount = 0;
  TagCount = 0;
}

void TMenuList::SetSearchProc(TSearchProc proc) {
  OnSearch = std::move(proc);
}

void TMenuList::Open(int x1, int y1, int x2, int y2) {
  if (!NoFrame) Box.Open(x1, y1, x2, y2);
  // Zero means not set. The value filled in here stays in the member, so a later `Open` finds it
  // already set.
  if (SearchX == 0) SearchX = static_cast<uint8_t>(x1 + 2);
  if (SearchY == 0) SearchY = static_cast<uint8_t>(y2);
  if (SearchAttr == 0) SearchAttr = Box.UpperRightAttr;

  ListX = static_cast<uint8_t>(x1);
  ListY = static_cast<uint8_t>(y1);
  // Items are only ever reached through ItemCount; keep it honest if a caller set it.
  ItemCount = std::clamp(ItemCount, 0, static_cast<int32_t>(Items.size()));
  if (Current < TopItem || Current < 1 || Current > ItemCount || TopItem < 1 ||
      TopItem > ItemCount) {
    Current = 1;
    TopItem = 1;
  }
  Width = std::max(x2 - x1 - 1, 0);
  Rows = std::max(y2 - y1 - 1, 0);
  // Brings a remembered item into view as the bottom row: with 10 rows, `TopItem` 1 and `Current`
  // 15, the page starts at 6.
  if (TopItem + Rows - 1 < Current) TopItem = Current - Rows + 1;

  if (ScrollBar) {
    const std::string track(1, static_cast<char>(TrackChar));
    for (int y = y1 + 1; y <= y1 + Rows; ++y)
      Console.WriteXY(x1 + Width + 1, y, Box.ShadeAttr, track);
    // The fresh track has covered any thumb, so forget its row; otherwise `DrawScrollBar` could
    // take it as still drawn and skip it.
    ThumbLine = 0;
  }
  if (NoInput) return;
  DrawPage();
  SearchText.clear();
  RunKeys();
}

// Rows past the last item are drawn blank, which wipes what a fuller page left there.
void TMenuList::DrawItem(int32_t index, bool highlighted) {
  if (index < TopItem || index > TopItem + Rows - 1) return;
  const int row = ListY + (index - TopItem) + 1;
  std::string line;
  if (index < 1 || index > ItemCount) {
    line.assign(static_cast<size_t>(Width), ' ');
  } else {
    std::string text = " " + Items[static_cast<size_t>(index - 1)].Text + " ";
    const int len = static_cast<int>(text.size());
    if (len >= Width) {
      line = text.substr(0, static_cast<size_t>(Width));
    } else {
      // `Align` 1 puts all the spare room before the text and 2 half of it: "Mail" with its blanks
      // is 6 wide, so in 20 columns centring gives 7 before and 7 after.
      const int room = Width - len;
      int before = 0;
      if (Align == 1) before = room;
      if (Align == 2) before = room / 2;
      line = std::string(static_cast<size_t>(before), ' ') + text +
             std::string(static_cast<size_t>(room - before), ' ');
    }
  }
  Console.WriteXY(ListX + 1, row, highlighted ? SelAttr : ItemAttr, line);
}

void TMenuList::DrawPage() {
  for (int32_t i = TopItem; i <= TopItem + Rows - 1; ++i) DrawItem(i, i == Current);
  DrawScrollBar();
}

void TMenuList::DrawScrollBar() {
  if (!ScrollBar || ItemCount <= 0 || Rows <= 0) return;
  // Item 50 of 100 on 10 rows gives 5, the sixth row. The product is taken in 64 bits so that a
  // long list cannot overflow it.
  int32_t p = static_cast<int32_t>(static_cast<int64_t>(Current) * Rows / ItemCount);
  // The division would give `Rows` for the last item, one row below the bar. The test for item 1
  // comes after this one, so a single item has its thumb at the top.
  if (Current >= ItemCount) p = Rows - 1;
  if (Current == 1) p = 0;
  const int line = ListY + 1 + p;
  if (line == ThumbLine) return;
  const int column = ListX + Width + 1;
  if (ThumbLine != 0)
    Console.WriteXY(column, ThumbLine, Box.ShadeAttr, std::string(1, static_cast<char>(TrackChar)));
  Console.WriteXY(column, line, Box.ShadeAttr, std::string(1, static_cast<char>(ThumbChar)));
  ThumbLine = static_cast<uint8_t>(line);
}

void TMenuList::DefaultSearch(TMenuList& list, const std::string& text) {
  const char bottom = static_cast<char>(list.Box.FrameChar(7));
  std::string shown;
  if (!text.empty()) {
    const std::string tail =
        text.size() > SearchShown ? text.substr(text.size() - SearchShown) : text;
    shown = "[" + tail + "]";
    std::transform(shown.begin(), shown.end(), shown.begin(), Lower);
  }
  // Filling up to a fixed width with the frame character erases a longer earlier text; an empty
  // text draws just the frame.
  shown.resize(SearchField, bottom);
  list.Console.WriteXY(list.SearchX, list.SearchY, list.SearchAttr, shown);
}

void TMenuList::RedrawMove(int32_t oldCurrent, int32_t oldTop) {
  if (TopItem != oldTop) {
    DrawPage();
  } else if (Current != oldCurrent) {
    DrawItem(oldCurrent, false);
    DrawItem(Current, true);
    DrawScrollBar();
  }
}

void TMenuList::StepBy(int32_t delta) {
  const int32_t oldCurrent = Current;
  const int32_t oldTop = TopItem;
  Current += delta;
  if (Current < TopItem || Current > TopItem + Rows - 1) TopItem += delta;
  RedrawMove(oldCurrent, oldTop);
}

// Looks from the item after `Current` to the end, then from the first up to the one before it:
// from 4 of 6 it tries 5, 6, 1, 2, 3. Skipping `Current` is what lets Ctrl-A go on to the next
// match. Without a match the highlight stays, but the typed text is kept and has already been
// shown.
void TMenuList::Search() {
  if (OnSearch) OnSearch(*this, SearchText);
  int32_t found = 0;
  for (int32_t i = Current + 1; i <= ItemCount && found == 0; ++i)
    if (ContainsUpper(Items[static_cast<size_t>(i - 1)].Text, SearchText)) found = i;
  for (int32_t i = 1; i < Current && i <= ItemCount && found == 0; ++i)
    if (ContainsUpper(Items[static_cast<size_t>(i - 1)].Text, SearchText)) found = i;
  if (found == 0) return;
  const int32_t oldCurrent = Current;
  const int32_t oldTop = TopItem;
  // Walking to the match one item at a time moves the page only as far as needed.
  Current = found;
  if (Current < TopItem) TopItem = Current;
  if (Current > TopItem + Rows - 1) TopItem = Current - Rows + 1;
  RedrawMove(oldCurrent, oldTop);
}

// The callback gets the empty text so that it can clear its display; with no search under way it
// is not called.
void TMenuList::DropSearch() {
  if (SearchText.empty()) return;
  SearchText.clear();
  if (OnSearch) OnSearch(*this, SearchText);
}

// Key codes and scan codes of extended keys both end up in `ExitCode`, which does not record which
// kind it was.
void TMenuList::Finish(uint8_t code) {
  DropSearch();
  ExitCode = code;
}

void TMenuList::HandleExtKey(uint8_t scan) {
  if (ItemCount <= 0) return;
  const int32_t last = ItemCount;
  switch (scan) {
    case Key::Up:
      if (Current > 1) StepBy(-1);
      break;
    case Key::Down:
      if (Current < last) StepBy(1);
      break;
    case Key::Home:
      if (Current == 1 && TopItem == 1) break;
      Current = 1;
      TopItem = 1;
      DrawPage();
      break;
    case Key::End:
      if (Current == last) break;
      Current = last;
      if (last > Rows) TopItem = last - Rows + 1;
      DrawPage();
      break;
    case Key::PgUp:
    case Key::Left:
      if (TopItem == 1 && Current == 1) break;
      Current = std::max(Current - Rows, 1);
      TopItem = std::max(TopItem - Rows, 1);
      DrawPage();
      break;
    case Key::PgDn:
    case Key::Right:
      if (Current == last) break;
      if (last > Rows) {
        Current = std::min(Current + Rows, last);
        TopItem += Rows;
        // Keeps the last page full: with 35 items, 10 rows and `TopItem` 21, the top would become
        // 31 and is pulled back to 26.
        if (TopItem + Rows > last) TopItem = last - Rows + 1;
      } else {
        Current = last;
      }
      DrawPage();
      break;
    default:
      break;
  }
}

void TMenuList::RunKeys() {
  bool searching = false;
  for (;;) {
    // The search text lives only from one search key to the next: a pass that handled any other
    // key leaves `searching` false, and the text is dropped here.
    if (!searching) DropSearch();
    searching = false;
    const uint8_t key = Keyboard.ReadKey();
    if (key == 0) {
      // The scan code of an extended key is queued with its 0; an empty queue means the
      // 0 stood for nothing (a cut-off sequence, or input that has ended).
      const uint8_t scan = Keyboard.PopKey();
      if (scan == 0) {
        if (!Keyboard.InputOpen) {
          // No exit key can arrive any more: leave as if cancelled.
          Finish(Key::Escape);
          return;
        }
        continue;
      }
      // Exit keys are tested before the list's own keys, so a caller can claim a cursor key, or a
      // printable character, which then can no longer be typed into a search.
      if (ExitExtKeys.find(static_cast<char>(scan)) != std::string::npos) {
        Finish(scan);
        return;
      }
      HandleExtKey(scan);
      continue;
    }
    if (ExitKeys.find(static_cast<char>(key)) != std::string::npos) {
      Finish(key);
      return;
    }
    switch (key) {
      case 1:  // Ctrl-A: find the next match of the same text
        if (!SearchText.empty()) Search();
        searching = true;
        break;
      case 25:  // Ctrl-Y
        DropSearch();
        break;
      case Key::Backspace:
        if (SearchText.empty()) break;
        SearchText.pop_back();
        searching = true;
        // An empty text would match the next item; just clear the display.
        if (SearchText.empty()) {
          if (OnSearch) OnSearch(*this, SearchText);
        } else {
          Search();
        }
        break;
      default:
        if (key < 32) break;
        // Stored in upper case, as `ContainsUpper` requires. At the length limit the key adds
        // nothing, but the search still moves on.
        if (SearchText.size() < MaxText) SearchText.push_back(Upper(static_cast<char>(key)));
        Search();
        searching = true;
        break;
    }
  }
}

}  // namespace warden
