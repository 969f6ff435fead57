// The clock's own cost: a GetTimeSeconds() reading against the raw
// clock_gettime() call beneath it.
#include <ctime>

#include <benchmark/benchmark.h>

#include "clock.h"

namespace {

void BM_ClockGettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_ClockGettime);

void BM_GetTimeSeconds(benchmark::State& state) {
  GetTimeSeconds();  // calibration, once per process, is not a reading's cost
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetTimeSeconds());
  }
}
BENCHMARK(BM_GetTimeSeconds);

}  // namespace

BENCHMARK_MAIN();
