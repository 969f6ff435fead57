/* A library to preload (LD_PRELOAD) into a program that yields, making each
 * of its sched_yield() calls about SLOW_YIELD_NS nanoseconds slower (none
 * when it is unset): a known change for the benchmark runner to find.
 *
 * From a microsecond up, it spins on the monotonic clock before the real
 * call, so a yield takes at least that much longer whatever the machine
 * does.  Below, the clock's two readings (some 50 ns) would swamp what it
 * adds, so it spins through a loop whose speed it measures once, when it
 * is loaded (outside the program's timed loops): about that much longer,
 * as fast as the loop ran then.
 */
#include <dlfcn.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

static int (*real_yield)(void);
static int64_t spins;
static int64_t extra;
static const int64_t kClockFrom = 1000;

static int64_t Nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static void Spin(int64_t count) {
  for (volatile int64_t i = 0; i < count; i = i + 1) {
  }
}

__attribute__((constructor)) static void Load(void) {
  /* ISO C has no cast from an object pointer to a function pointer;
   * POSIX guarantees that their bits agree. */
  union {
    void* object;
    int (*function)(void);
  } found;
  found.object = dlsym(RTLD_NEXT, "sched_yield");
  real_yield = found.function;

  const char* text = getenv("SLOW_YIELD_NS");
  extra = text ? strtoll(text, NULL, 10) : 0;
  if (extra <= 0 || extra >= kClockFrom) return;
  /* The loop's speed: the fastest of a few tries of a million turns, so
   * that a try the machine interrupted does not count. */
  const int64_t turns = 1000000;
  int64_t best = INT64_MAX;
  for (int i = 0; i < 5; ++i) {
    const int64_t start = Nanoseconds();
    Spin(turns);
    const int64_t took = Nanoseconds() - start;
    if (took < best) best = took;
  }
  spins = best > 0 ? extra * turns / best : extra;
}

int sched_yield(void) {
  if (extra >= kClockFrom) {
    const int64_t until = Nanoseconds() + extra;
    while (Nanoseconds() < until) {
    }
  } else {
    Spin(spins);
  }
  return real_yield();
}
