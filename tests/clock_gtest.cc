#include "clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "fake_platform.h"

namespace {

// Every test sets the same frequency, one tick per microsecond, so the
// clock is calibrated the same way whichever test happens to run first.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::SetFrequency(1000000);
  }
  void TearDown() override { fake::Release(); }
};

int CountOf(const std::vector<fake::Event>& log, fake::Call call) {
  return static_cast<int>(
      std::count_if(log.begin(), log.end(),
                    [call](const fake::Event& e) { return e.call == call; }));
}

TEST_F(ClockTest, CalibratesOnceBeforeItsFirstCounterRead) {
  fake::ScriptCounts({10, 20});
  GetTimeSeconds();
  GetTimeSeconds();

  EXPECT_EQ(CountOf(fake::Log(), fake::Call::kCounter), 2);
  // Across the whole process: one frequency query, ahead of every read.
  const std::vector<fake::Event>& all = fake::ProcessLog();
  EXPECT_EQ(CountOf(all, fake::Call::kFrequency), 1);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().call, fake::Call::kFrequency);
}

TEST_F(ClockTest, ReadsTheCountInSeconds) {
  const int64_t kHigh = int64_t{1} << 32;  // HighPart 1, LowPart 0
  const struct {
    int64_t count;
    double seconds;
  } cases[] = {
      {0, 0.0},
      {1000000, 1.0},                  // LowPart alone
      {kHigh, 4294.967296},            // HighPart alone: 2^32 ticks
      {kHigh + 1000000, 4295.967296},  // both halves
      {-1000000, -1.0},                // HighPart -1 counts down
      {INT64_MAX, 9223372036854.775807},
  };
  for (const auto& c : cases) {
    fake::ScriptCounts({c.count});
    EXPECT_DOUBLE_EQ(GetTimeSeconds(), c.seconds) << "count " << c.count;
  }
}

TEST_F(ClockTest, ACountTheCounterLeavesUntouchedReadsAsZero) {
  fake::ScriptCounts({});
  EXPECT_EQ(GetTimeSeconds(), 0.0);
}

// The conversion at the rates real counters run at, where dividing by the
// rate and multiplying by it differ: 1,000 ticks a microsecond (the
// nanosecond counter of POSIX systems) and 3.579545 (the ACPI power
// management timer's 3,579,545 Hz).  Each expected value is the exact
// quotient count / frequency, worked out in rational arithmetic and rounded
// to the nearest double, not by the clock's own formula.
TEST(CountToSecondsTest, ConvertsBothHalvesAtRealRates) {
  const struct {
    int64_t frequency;
    int64_t count;
    double seconds;
  } cases[] = {
      {1000000000, int64_t{1} << 32, 4.294967296},  // HighPart 1 alone
      {1000000000, 0xFFFFFFFF, 4.294967295},        // LowPart's top bit
      {1000000000, 0x123456789ABCDEF0, 1311768467.4637904},
      {1000000000, -0x123456789ABCDEF0, -1311768467.4637904},
      {1000000000, -(int64_t{1} << 40) + 12345, -1099.511615431},
      {1000000000, INT64_MIN, -9223372036.854776},
      {3579545, int64_t{1} << 32, 1199.864031881147},
      {3579545, 0xFFFFFFFF, 1199.8640316017818},
      {3579545, 0x123456789ABCDEF0, 366462348556.53174},
      {3579545, -0x123456789ABCDEF0, -366462348556.53174},
      {3579545, 0x7FFFFFFF00000001, 2576688387088.2495},
  };
  for (const auto& c : cases) {
    const double tickRate = TicksPerMicrosecond(MakeLargeInteger(c.frequency));
    EXPECT_DOUBLE_EQ(CountToSeconds(MakeLargeInteger(c.count), tickRate),
                     c.seconds)
        << "count " << c.count << " at " << c.frequency << " Hz";
  }
}

TEST(CountToSecondsTest, ReadingsEitherSideOfTheCarryDifferByTheirTicks) {
  // 0xFFFFFFF0 is HighPart 0, LowPart 0xFFFFFFF0; 0x100000010 is HighPart 1,
  // LowPart 0x10: 32 ticks, 32 ns, apart.
  const double tickRate = TicksPerMicrosecond(MakeLargeInteger(1000000000));
  const double before = CountToSeconds(MakeLargeInteger(0xFFFFFFF0), tickRate);
  const double after = CountToSeconds(MakeLargeInteger(0x100000010), tickRate);
  EXPECT_NEAR(after - before, 32e-9, 1e-15);
}

TEST(TicksPerMicrosecondTest, UsesTheWholeSixtyFourBitFrequency) {
  const struct {
    int64_t frequency;
    double ticksPerMicrosecond;
  } cases[] = {
      {1000000, 1.0},
      {1000000000, 1000.0},
      {int64_t{1} << 32, 4294.967296},  // low half 0
      {5000000000, 5000.0},             // low half 705032704
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TicksPerMicrosecond(MakeLargeInteger(c.frequency)),
                     c.ticksPerMicrosecond)
        << "frequency " << c.frequency;
  }
}

}  // namespace
