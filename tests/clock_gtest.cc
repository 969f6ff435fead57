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
