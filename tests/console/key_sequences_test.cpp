/*
 * Checks the key table against itself and against literal bytes. Walking KeySequences() shows that
 * the lookups agree with the entries and that no two keys share a terminal form. The remote forms
 * are compared with a list written out here, so a change to the table cannot pass by agreeing with
 * itself.
 */
#include "console/key_sequences.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace warden {
namespace {

TEST(KeySequencesTest, LookUpGivesTheEntryOfTheScanCodeAndNothingForOthers) {
  for (const TKeySequence& k : KeySequences()) {
    const TKeySequence* found = FindKeySequence(k.Scan);
    ASSERT_NE(found, nullptr) << k.Name;
    EXPECT_EQ(found->Name, k.Name);
    EXPECT_EQ(KeySequence(k.Scan), k.Terminal) << k.Name;
    EXPECT_EQ(RemoteKeySequence(k.Scan), k.Remote) << k.Name;
    EXPECT_EQ(k.Terminal.substr(0, 1), "\x1b") << k.Name;
  }
  // A scan code with no entry gives a null entry and two empty strings. KeyFeed relies on the
  // empty string to report a key it cannot send.
  for (uint8_t none : {0, 1, 15, 26, 39, 51, 58, 69, 74, 76, 78, 104, 114, 139, 255}) {
    EXPECT_EQ(FindKeySequence(none), nullptr) << int(none);
    EXPECT_TRUE(KeySequence(none).empty()) << int(none);
    EXPECT_TRUE(RemoteKeySequence(none).empty()) << int(none);
  }
}

TEST(KeySequencesTest, TerminalFormsAreDistinct) {
  std::set<std::string_view> seen;
  for (const TKeySequence& k : KeySequences())
    EXPECT_TRUE(seen.insert(k.Terminal).second) << k.Name << " shares its bytes";
}

// What the session sends a remote host: these exact bytes are what hosts act on.
TEST(KeySequencesTest, RemoteFormsAreTheOnesHostsTake) {
  const struct {
    uint8_t Scan;
    std::string Bytes;
  } cases[] = {
      {59, "\x1bOP"},   {60, "\x1bOQ"},   {61, "\x1bOR"},   {62, "\x1bOS"},   {63, "\x1bOt"},
      {64, "\x1b[17~"}, {65, "\x1b[18~"}, {66, "\x1b[19~"}, {67, "\x1b[20~"}, {68, "\x1b[21~"},
      {71, "\x1b[H"},   {72, "\x1b[A"},   {73, "\x1b[V"},   {75, "\x1b[D"},   {77, "\x1b[C"},
      {79, "\x1b[K"},   {80, "\x1b[B"},   {81, "\x1b[U"},   {82, "\x1b[@"},   {83, "\x7f"},
  };
  std::set<uint8_t> sent;
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteKeySequence(c.Scan), c.Bytes) << int(c.Scan);
    sent.insert(c.Scan);
  }
  // The other direction: a key that gains a remote form without being added to the cases above
  // fails here.
  for (const TKeySequence& k : KeySequences()) {
    if (!sent.count(k.Scan)) {
      EXPECT_TRUE(k.Remote.empty()) << k.Name << " is not sent";
    }
  }
}

}  // namespace
}  // namespace warden
