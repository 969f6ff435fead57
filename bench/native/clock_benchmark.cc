// The clock's own cost: a GetTimeSeconds() reading against the raw
// clock_gettime() call beneath it.
#include <benchmark/benchmark.h>

#include <ctime>

#include "clock.h"

namespace {

// The library's signature: the state is not const.
// cppcheck-suppress constParameterCallback
void BM_ClockGettime(benchmark::State& state) {
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_ClockGettime);

// cppcheck-suppress constParameterCallback
void BM_GetTimeSeconds(benchmark::State& state) {
  GetTimeSeconds();  // calibration, once per process, is not a reading's cost
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(GetTimeSeconds());
  }
}
BENCHMARK(BM_GetTimeSeconds);

}  // namespace

BENCHMARK_MAIN();
