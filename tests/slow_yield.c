/* A library to preload (LD_PRELOAD) into a program that yields, making each
 * of its sched_yield() calls about SLOW_YIELD_NS nanoseconds slower (none
 * when it is unset): a known change for the benchmark runner to find.
 *
 * From a microsecond up, it spins on the monotonic clock before the real
 * call, so a yield takes at least that much longer whatever the machine
 * does.  Below, the clock's two readings (some 50 ns) would swamp what it
 * adds.  On x86 it spins on the processor's timestamp counter instead, a
 * read of some ten nanoseconds, whose rate it measures against the clock
 * once, when it is loaded (outside the program's timed loops): at least
 * that much longer again.  Elsewhere it spins through a loop whose speed
 * it measures then: about that much longer, as fast as the loop runs
 * there.  A loop is no measure on x86: right after a system call its
 * first turns cost several times what they do in a loop of its own (on a
 * 2-CPU virtual machine, 45 ns asked for made a yield 240 ns slower).
 */
#include <dlfcn.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define SLOW_YIELD_TSC 1
#endif

static int (*real_yield)(void);
static int64_t extra;
static const int64_t kClockFrom = 1000;

static int64_t Nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

#ifdef SLOW_YIELD_TSC
/* Counter ticks to wait: the counter's rate over 5 ms of the clock. */
static uint64_t ticks;

static void Calibrate(void) {
  const int64_t start = Nanoseconds();
  const uint64_t first = __rdtsc();
  int64_t now;
  do {
    now = Nanoseconds();
  } while (now - start < 5000000);
  const uint64_t last = __rdtsc();
  ticks = (uint64_t)((double)(last - first) / (double)(now - start) *
                     (double)extra);
}

static void Wait(void) {
  const uint64_t until = __rdtsc() + ticks;
  while (__rdtsc() < until) {
  }
}
#else
static int64_t spins;

static void Spin(int64_t count) {
  for (volatile int64_t i = 0; i < count; i = i + 1) {
  }
}

/* The loop's speed: the fastest of a few tries of a million turns, so
 * that a try the machine interrupted does not count. */
static void Calibrate(void) {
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

static void Wait(void) { Spin(spins); }
#endif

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
  Calibrate();
}

int sched_yield(void) {
  if (extra >= kClockFrom) {
    const int64_t until = Nanoseconds() + extra;
    while (Nanoseconds() < until) {
    }
  } else if (extra > 0) {
    Wait();
  }
  return real_yield();
}
