// The system's own counter and sleep, as the program relies on them.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform.h"

namespace {

int64_t Counter() {
  LARGE_INTEGER count = MakeLargeInteger(0);
  // EXPECT, since ASSERT returns without a value and compiles only in a void function.
  EXPECT_TRUE(QueryPerformanceCounter(&count));
  return LargeIntegerValue(count);
}

int64_t Frequency() {
  LARGE_INTEGER frequency = MakeLargeInteger(0);
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
  return LargeIntegerValue(frequency);
}

TEST(LargeIntegerTest, AgreesWithTheSystemsSixtyFourBitView) {
  for (const int64_t value : {int64_t{0}, int64_t{-1}, int64_t{1} << 32,
                              INT64_MIN, INT64_MAX, int64_t{0x123456789}}) {
    LARGE_INTEGER system = MakeLargeInteger(0);
    // QuadPart shares its storage with LowPart and HighPart, so this checks that the helpers put
    // each half where the system does: 0x123456789 is high 1, low 0x23456789.
    system.QuadPart = value;
    EXPECT_EQ(LargeIntegerValue(system), value);
    EXPECT_EQ(MakeLargeInteger(value).QuadPart, value);
  }
}

TEST(PlatformTest, TheCounterIsMonotonicAtAFixedRate) {
  const int64_t frequency = Frequency();
  EXPECT_GT(frequency, 0);
  EXPECT_EQ(Frequency(), frequency);

  int64_t previous = Counter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t count = Counter();
    // Equal counts pass: two reads can fall within one tick.
    EXPECT_LE(previous, count);
    previous = count;
  }
}

TEST(PlatformTest, SleepingForZeroReturns) {
  for (int i = 0; i < 1000; ++i) Sleep(0);
}

TEST(PlatformTest, SleepLastsItsTimeOnTheCounter) {
  const int64_t frequency = Frequency();
  const int64_t start = Counter();
  Sleep(120);
  // Ticks over ticks per second give seconds: at 10 MHz, 1200000 ticks are 0.12.
  const double elapsed =
      static_cast<double>(Counter() - start) / static_cast<double>(frequency);
  // A millisecond of slack, as Sleep() goes by the system's clock tick and can end slightly early
  // on this finer counter.
  EXPECT_GE(elapsed, 0.119);
  EXPECT_LT(elapsed, 3.0) << "loose on a busy machine";
}

}  // namespace
