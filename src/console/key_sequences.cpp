/*
 * Answers lookups by scan code from one constant table that pairs an extended key with the bytes
 * that stand for it on the wire. The table is checked while compiling to be in strictly rising
 * scan-code order, and the lookup relies on that order for its binary search. Both string lookups
 * go through the same search and differ only in the column they return. Nothing here is built or
 * changed at run time, so no call has to come before another.
 */
#include "console/key_sequences.h"

#include <algorithm>
#include <array>

namespace warden {
namespace {

// ESC is written "\033": a hex escape would swallow a following letter a-f or digit.
// Terminal forms: cursor keys in normal (not application) mode, the editing keys and F5
// up as "ESC [ n ~", F1-F4 as SS3; the Ctrl forms carry the modifier parameter 5; the
// shifted and Ctrl function keys without an xterm form of their own are the console's
// letter forms. Remote forms are what hosts and BBS software take for the keys.
constexpr TKeySequence kTable[] = {
    {16, "ALT-Q", "\033q", ""},          {17, "ALT-W", "\033w", ""},
    {18, "ALT-E", "\033e", ""},          {19, "ALT-R", "\033r", ""},
    {20, "ALT-T", "\033t", ""},          {21, "ALT-Y", "\033y", ""},
    {22, "ALT-U", "\033u", ""},          {23, "ALT-I", "\033i", ""},
    {24, "ALT-O", "\033o", ""},          {25, "ALT-P", "\033p", ""},
    {30, "ALT-A", "\033a", ""},          {31, "ALT-S", "\033s", ""},
    {32, "ALT-D", "\033d", ""},          {33, "ALT-F", "\033f", ""},
    {34, "ALT-G", "\033g", ""},          {35, "ALT-H", "\033h", ""},
    {36, "ALT-J", "\033j", ""},          {37, "ALT-K", "\033k", ""},
    {38, "ALT-L", "\033l", ""},          {44, "ALT-Z", "\033z", ""},
    {45, "ALT-X", "\033x", ""},          {46, "ALT-C", "\033c", ""},
    {47, "ALT-V", "\033v", ""},          {48, "ALT-B", "\033b", ""},
    {49, "ALT-N", "\033n", ""},          {50, "ALT-M", "\033m", ""},
    {59, "F1", "\033OP", "\033OP"},      {60, "F2", "\033OQ", "\033OQ"},
    {61, "F3", "\033OR", "\033OR"},      {62, "F4", "\033OS", "\033OS"},
    {63, "F5", "\033[15~", "\033Ot"},    {64, "F6", "\033[17~", "\033[17~"},
    {65, "F7", "\033[18~", "\033[18~"},  {66, "F8", "\033[19~", "\033[19~"},
    {67, "F9", "\033[20~", "\033[20~"},  {68, "F10", "\033[21~", "\033[21~"},
    {71, "Home", "\033[H", "\033[H"},    {72, "Up", "\033[A", "\033[A"},
    {73, "PgUp", "\033[5~", "\033[V"},   {75, "Left", "\033[D", "\033[D"},
    {77, "Right", "\033[C", "\033[C"},   {79, "End", "\033[F", "\033[K"},
    {80, "Down", "\033[B", "\033[B"},    {81, "PgDn", "\033[6~", "\033[U"},
    {82, "Insert", "\033[2~", "\033[@"}, {83, "Delete", "\033[3~", "\x7f"},
    {84, "Shift-F1", "\033[Y", ""},      {85, "Shift-F2", "\033[Z", ""},
    {86, "Shift-F3", "\033[25~", ""},    {87, "Shift-F4", "\033[26~", ""},
    {88, "Shift-F5", "\033[28~", ""},    {89, "Shift-F6", "\033[29~", ""},
    {90, "Shift-F7", "\033[31~", ""},    {91, "Shift-F8", "\033[32~", ""},
    {92, "Shift-F9", "\033[33~", ""},    {93, "Shift-F10", "\033[34~", ""},
    {94, "Ctrl-F1", "\033[k", ""},       {95, "Ctrl-F2", "\033[l", ""},
    {96, "Ctrl-F3", "\033[m", ""},       {97, "Ctrl-F4", "\033[n", ""},
    {98, "Ctrl-F5", "\033[o", ""},       {99, "Ctrl-F6", "\033[p", ""},
    {100, "Ctrl-F7", "\033[q", ""},      {101, "Ctrl-F8", "\033[r", ""},
    {102, "Ctrl-F9", "\033[s", ""},      {103, "Ctrl-F10", "\033[t", ""},
    {115, "Ctrl-Left", "\033[1;5D", ""}, {116, "Ctrl-Right", "\033[1;5C", ""},
    {117, "Ctrl-End", "\033[1;5F", ""},  {118, "Ctrl-PgDn", "\033[6;5~", ""},
    {119, "Ctrl-Home", "\033[1;5H", ""}, {120, "ALT-1", "\0331", ""},
    {121, "ALT-2", "\0332", ""},         {122, "ALT-3", "\0333", ""},
    {123, "ALT-4", "\0334", ""},         {124, "ALT-5", "\0335", ""},
    {125, "ALT-6", "\0336", ""},         {126, "ALT-7", "\0337", ""},
    {127, "ALT-8", "\0338", ""},         {128, "ALT-9", "\0339", ""},
    {129, "ALT-0", "\0330", ""},         {130, "ALT-minus", "\033-", ""},
    {131, "ALT-equals", "\033=", ""},    {132, "Ctrl-PgUp", "\033[5;5~", ""},
    {133, "F11", "\033[23~", ""},        {134, "F12", "\033[24~", ""},
    {135, "Shift-F11", "\033[i", ""},    {136, "Shift-F12", "\033[j", ""},
    {137, "Ctrl-F11", "\033[u", ""},     {138, "Ctrl-F12", "\033[v", ""},
};

// Runs at compile time, in the static_assert below: an entry added out of place or with a scan
// code already in use stops the build instead of making some keys impossible to find.
constexpr bool SortedByScan() {
  // Starts at 1 because each entry is compared with the one before it. The test is >= rather than
  // >, so two neighbours with the same scan code fail as well.
  for (size_t i = 1; i < std::size(kTable); ++i)
    if (kTable[i - 1].Scan >= kTable[i].Scan) return false;
  return true;
}
static_assert(SortedByScan(), "one entry per scan code, in order, for the binary search");

}  // namespace

// The span refers to the table itself, which lives as long as the program, so callers may keep it
// or pointers into it.
std::span<const TKeySequence> KeySequences() {
  return kTable;
}

// The pointer leads into the constant table, so there is nothing to free. Callers must test it for
// nullptr before use, as the two functions below do.
const TKeySequence* FindKeySequence(uint8_t scan) {
  // Finds the first entry whose scan code is not below the one asked for, which need not be an
  // exact match: 74 is not in the table and lands on 75, Left.
  const auto* it = std::lower_bound(std::begin(kTable), std::end(kTable), scan,
                                    [](const TKeySequence& k, uint8_t s) { return k.Scan < s; });
  // The end test must come first, since 200 lies past the last entry and there is nothing to read
  // there. The equality test then turns the near miss for 74 into nullptr.
  return it != std::end(kTable) && it->Scan == scan ? it : nullptr;
}

std::string_view KeySequence(uint8_t scan) {
  const TKeySequence* k = FindKeySequence(scan);
  return k ? k->Terminal : std::string_view();
}

// An empty result has two causes that look alike here: no entry has the scan code, or the entry
// has no remote form, as with 133 (F11). FindKeySequence tells them apart.
std::string_view RemoteKeySequence(uint8_t scan) {
  const TKeySequence* k = FindKeySequence(scan);
  return k ? k->Remote : std::string_view();
}

}  // namespace warden
