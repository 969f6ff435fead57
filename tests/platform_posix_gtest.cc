#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>
#include <cstdint>
#include <ctime>

#include "platform.h"

namespace {

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t Counter() {
  LARGE_INTEGER count = {0, 0};
  EXPECT_TRUE(QueryPerformanceCounter(&count));
  return LargeIntegerValue(count);
}

TEST(PlatformTest, CountsMonotonicNanoseconds) {
  LARGE_INTEGER frequency = {0, 0};
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(LargeIntegerValue(frequency), 1000000000);

  int64_t previous = Counter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = MonotonicNanoseconds();
    const int64_t count = Counter();
    const int64_t after = MonotonicNanoseconds();
    EXPECT_LE(previous, count);
    EXPECT_LE(before, count);
    EXPECT_LE(count, after);
    previous = count;
  }
}

TEST(PlatformTest, SleepingForZeroReturns) {
  for (int i = 0; i < 1000; ++i) Sleep(0);
}

volatile sig_atomic_t interruptions = 0;

void CountInterruption(int /*signal*/) { interruptions = interruptions + 1; }

TEST(PlatformTest, SleepLastsItsWholeTimeThroughSignals) {
  // No SA_RESTART: every alarm makes the sleep return early with EINTR.
  struct sigaction action = {};
  action.sa_handler = CountInterruption;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  const itimerval every10ms = {{0, 10000}, {0, 10000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every10ms, nullptr), 0);

  interruptions = 0;
  const int64_t start = MonotonicNanoseconds();
  Sleep(120);
  const int64_t elapsed = MonotonicNanoseconds() - start;

  const itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);

  EXPECT_GE(interruptions, 2);
  EXPECT_GE(elapsed, 120000000) << "cut short by a signal";
  // Restarting the whole sleep after each signal would never end; resuming
  // it ends close to the deadline.  The bound is loose on a busy machine.
  EXPECT_LT(elapsed, 3000000000);
}

}  // namespace
