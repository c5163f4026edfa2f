#include "app/node_table.h"

#include <gtest/gtest.h>

namespace warden {
namespace {

TEST(NodeTable, EntriesStartZeroAndAreNumberedFromOne) {
  TNodeTable table;
  for (int count : {0, 1, 12, 255}) {
    table.Allocate(count);
    EXPECT_EQ(table.Count(), count);
    EXPECT_FALSE(table.Has(0));
    EXPECT_FALSE(table.Has(count + 1));
    for (int node = 1; node <= count; ++node) {
      ASSERT_TRUE(table.Has(node));
      EXPECT_EQ(table[node].SessionId, 0);
      EXPECT_EQ(table[node].Node, 0);
      EXPECT_EQ(table[node].UserName, "");
      EXPECT_EQ(table[node].Action, "");
    }
    if (count > 0) {
      table[count].UserName = "left over";
      table[count].SessionId = 99;
    }
  }
  // A new allocation never inherits what an earlier table held.
  table.Allocate(255);
  EXPECT_EQ(table[255].UserName, "");
  table.Free();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_FALSE(table.Has(1));
}

}  // namespace
}  // namespace warden
