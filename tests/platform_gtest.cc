// The helpers that read and make a LARGE_INTEGER, whichever platform
// defines the type.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LargeIntegerTest, SplitsIntoHalvesAndBack) {
  const struct {
    int64_t value;
    uint32_t low;
    int32_t high;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 0},
      {-1, 0xFFFFFFFFU, -1},
      {int64_t{1} << 32, 0, 1},
      {INT64_MIN, 0, INT32_MIN},
      {INT64_MAX, 0xFFFFFFFFU, INT32_MAX},
  };
  for (const auto& c : cases) {
    const LARGE_INTEGER split = MakeLargeInteger(c.value);
    EXPECT_EQ(split.LowPart, c.low) << c.value;
    EXPECT_EQ(split.HighPart, c.high) << c.value;
    EXPECT_EQ(LargeIntegerValue(split), c.value);
  }
}

}  // namespace
