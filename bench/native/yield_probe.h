// The yield probe: how long each single yield takes.  It reads the counter
// before and after each of N yields and keeps every interval in a
// histogram; first it runs the same loop with no yield between the two
// reads, its floor, which is what the reads themselves add.  It prints
// both histograms (latency_histogram.h) for the runner.
//
// Usage: yield_probe <count> [<seconds>]
// With <seconds>, the yields stop early once that much time has passed (on
// a saturated machine each yield may wait a whole time slice); the floor
// always makes <count> pairs of reads.
//
// Each platform's probe gives the counter, its rate and the yield.
#ifndef QUORVEL_BENCH_YIELD_PROBE_H_
#define QUORVEL_BENCH_YIELD_PROBE_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "latency_histogram.h"

// `ticks` of a counter that counts `ticksPerSecond`, in nanoseconds,
// without overflowing on the way.
inline uint64_t TicksToNanoseconds(uint64_t ticks, uint64_t ticksPerSecond) {
  return ticks / ticksPerSecond * 1000000000 +
         ticks % ticksPerSecond * 1000000000 / ticksPerSecond;
}

// Runs the probe with the command line `argc`/`argv`, writing to `out`;
// `readCounter()` returns the counter in ticks and `yield()` gives up the
// processor once.  Returns the exit status.
template <typename ReadCounter, typename Yield>
int RunYieldProbe(int argc, char* argv[], FILE* out, uint64_t ticksPerSecond,
                  ReadCounter readCounter, Yield yield) {
  char* end = nullptr;
  // long long: a long has only 32 bits on Windows, too few to see a count
  // beyond INT32_MAX.
  const long long count = argc >= 2 ? strtoll(argv[1], &end, 10) : 0;
  bool usable = argc >= 2 && argc <= 3 && *end == '\0' && count >= 1 &&
                count <= INT32_MAX;
  double seconds = 0.0;
  if (usable && argc == 3) {
    seconds = strtod(argv[2], &end);
    usable = *end == '\0' && seconds > 0.0 && seconds < 1e6;
  }
  if (!usable) {
    static_cast<void>(
        fputs("usage: yield_probe <count, 1 or more> [<seconds, above 0>]\n",
              stderr));
    return 2;
  }
  // Without <seconds>, no limit.
  const uint64_t limit =
      argc == 3
          ? static_cast<uint64_t>(seconds * static_cast<double>(ticksPerSecond))
          : UINT64_MAX;
  // Static: two histograms are too large for the stack.
  static LatencyHistogram floor;
  static LatencyHistogram yields;
  ResetHistogram(&floor);
  ResetHistogram(&yields);

  // The first reading and the first yield of a process cost more than
  // later ones; they are paid here, outside every interval.
  static_cast<void>(readCounter());
  yield();
  for (long long i = 0; i < count; ++i) {
    const uint64_t before = readCounter();
    const uint64_t after = readCounter();
    RecordLatency(&floor, TicksToNanoseconds(after - before, ticksPerSecond));
  }
  const uint64_t start = readCounter();
  for (long long i = 0; i < count; ++i) {
    const uint64_t before = readCounter();
    yield();
    const uint64_t after = readCounter();
    RecordLatency(&yields, TicksToNanoseconds(after - before, ticksPerSecond));
    if (after - start >= limit) break;
  }

  // A counter faster than 1 GHz still resolves no better than a nanosecond.
  const uint64_t tick =
      ticksPerSecond > 1000000000 ? 1 : TicksToNanoseconds(1, ticksPerSecond);
  const bool written = PrintHistogram(out, "yield", yields, tick) &&
                       PrintHistogram(out, "floor", floor, tick);
  return written && fflush(out) == 0 && ferror(out) == 0 ? 0 : 1;
}

#endif  // QUORVEL_BENCH_YIELD_PROBE_H_
