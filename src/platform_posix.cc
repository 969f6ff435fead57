// The platform layer over POSIX.
//
// The counter is CLOCK_MONOTONIC in nanoseconds.  Giving up the processor
// is sched_yield(): a zero-length nanosleep() would instead sleep for the
// thread's timer slack (tens of microseconds on Linux), and a library sleep
// of zero may return without entering the kernel at all.
#include "platform.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// A process pays for some things the first time it does them: a page of
// code it has not run yet is mapped on first use, its first reading of the
// clock costs some hundreds of nanoseconds more than a later one (the
// clock's code and data are touched for the first time), and its first
// trip through the scheduler costs several times a later one.
// Paid inside a timed interval, these would swamp a few yields, so they are
// paid here, before the interval starts, without yielding.
void ReadyForTiming() {
  // The clock the counter reads.  Its first reading would otherwise be the
  // interval's first, and its extra cost would fall inside the interval.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Map the page that holds sched_yield's code by reading from it.
  static_cast<void>(
      *reinterpret_cast<const volatile unsigned char*>(&sched_yield));
  // Block for a moment, so that the thread leaves the processor and is
  // scheduled again once.
  const timespec moment = {0, 1000};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &moment, nullptr);
}

}  // namespace

bool QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  *frequency = MakeLargeInteger(kNanosecondsPerSecond);
  ReadyForTiming();
  return true;
}

bool QueryPerformanceCounter(LARGE_INTEGER* count) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  *count = MakeLargeInteger(
      static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec);
  return true;
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // An absolute deadline makes an interrupted sleep resume for only what is
  // left, so signals neither shorten nor lengthen it.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= kNanosecondsPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosecondsPerSecond;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) ==
         EINTR) {
  }
}
