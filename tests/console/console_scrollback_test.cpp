#include "console/console_scrollback.h"

#include <gtest/gtest.h>

#include "console/test_console.h"

namespace warden {
namespace {

TEST(ConsoleScrollback, StartsEmptyWithCaptureOff) {
  TestConsole tc;
  EXPECT_EQ(tc->ScrollCount, 0);
  EXPECT_FALSE(tc->ScrollEnabled);
  EXPECT_EQ(tc->ScrollBuf[999][79], (TCell{7, ' '}));
  tc->WriteXY(1, 1, 7, "hello");
  EXPECT_EQ(tc.Trimmed(1), "hello");
  EXPECT_NE(tc.Output().find("hello"), std::string::npos);
}

}  // namespace
}  // namespace warden
