// The yield probe on POSIX systems: CLOCK_MONOTONIC in nanoseconds, and
// sched_yield(), as in Quorvel and the reference loop.
#include "yield_probe.h"

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

uint64_t ReadCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000 +
         static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

int main(int argc, char* argv[]) {
  return RunYieldProbe(argc, argv, stdout, 1000000000, ReadCounter,
                       [] { sched_yield(); });
}
