// The reference loop: sched_yield() N times between two reads of the
// monotonic clock, and nothing else.  No program can count yields faster,
// so Quorvel's rate is judged against this one's.
//
// Usage: reference_yield <count>
// Prints: <count> yields in <nanoseconds> ns
#include <sched.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    static_cast<void>(fputs("usage: reference_yield <count>\n", stderr));
    return 2;
  }
  const long count = strtol(argv[1], nullptr, 10);
  timespec start;
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < count; ++i) sched_yield();
  clock_gettime(CLOCK_MONOTONIC, &end);
  const int64_t nanoseconds =
      (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000000 +
      (end.tv_nsec - start.tv_nsec);
  printf("%ld yields in %" PRId64 " ns\n", count, nanoseconds);
  return fflush(stdout) == 0 ? 0 : 1;
}
