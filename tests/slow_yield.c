/* A library to preload (LD_PRELOAD) into a program that yields, making each
 * of its sched_yield() calls SLOW_YIELD_NS nanoseconds slower (none when it
 * is unset): a known change for the benchmark runner to find.
 *
 * It spins on the monotonic clock before the real call, so a yield takes at
 * least that much longer whatever the machine does; on a busy machine, more.
 */
#include <dlfcn.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

static int64_t Nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int sched_yield(void) {
  static int (*real_yield)(void);
  static int64_t extra = -1;
  if (extra < 0) {
    const char* text = getenv("SLOW_YIELD_NS");
    extra = text ? strtoll(text, NULL, 10) : 0;
    if (extra < 0) extra = 0;
    /* ISO C has no cast from an object pointer to a function pointer;
     * POSIX guarantees that their bits agree. */
    union {
      void* object;
      int (*function)(void);
    } found;
    found.object = dlsym(RTLD_NEXT, "sched_yield");
    real_yield = found.function;
  }
  const int64_t until = Nanoseconds() + extra;
  while (Nanoseconds() < until) {
  }
  return real_yield();
}
