// Calibration pays the process's first reading of the clock, so that the
// first interval timed does not.  This binary stands in for the C library's
// clock_gettime() to see which clocks the platform layer reads, and when;
// the stand-in reads the kernel's clock itself, so every reading is real.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform.h"

namespace {

std::vector<clockid_t> clocksRead;

}  // namespace

// The C library names its parameters with reserved names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
  clocksRead.push_back(clock);
  return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

namespace {

TEST(PlatformReadyTest, CalibrationReadsTheCountersClock) {
  LARGE_INTEGER value = MakeLargeInteger(0);

  clocksRead.clear();
  ASSERT_TRUE(QueryPerformanceCounter(&value));
  ASSERT_EQ(clocksRead.size(), 1U) << "one reading of the counter";
  const clockid_t counterClock = clocksRead[0];

  clocksRead.clear();
  ASSERT_TRUE(QueryPerformanceFrequency(&value));
  EXPECT_NE(std::find(clocksRead.begin(), clocksRead.end(), counterClock),
            clocksRead.end())
      << "calibration never reads the clock that the counter reads, so the "
         "first reading timed pays the clock's first-time cost";
}

}  // namespace
