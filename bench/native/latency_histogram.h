// A histogram of latencies in nanoseconds, in fixed memory, for the yield
// probe.
//
// Buckets are log-linear: one nanosecond wide below 256 ns, then 128 to
// each power of two, so that no bucket is wider than 1/128 (0.8%) of the
// values in it.  Every 64-bit value has its bucket; 7424 buckets in all.
// The count, sum, smallest and largest sample are kept exactly.
#ifndef QUORVEL_BENCH_LATENCY_HISTOGRAM_H_
#define QUORVEL_BENCH_LATENCY_HISTOGRAM_H_

#include <cstdint>
#include <cstdio>

constexpr int kSubBuckets = 128;  // to each power of two from 256 up
constexpr int kBucketCount = 2 * kSubBuckets + (64 - 8) * kSubBuckets;

struct LatencyHistogram {
  uint64_t counts[kBucketCount];
  uint64_t samples;
  uint64_t sum;  // wraps after some 584 years of samples
  uint64_t min;
  uint64_t max;
};

// Empties `histogram`.
void ResetHistogram(LatencyHistogram* histogram);

void RecordLatency(LatencyHistogram* histogram, uint64_t nanoseconds);

// The bucket that holds `nanoseconds`, and the smallest and largest value
// each bucket holds.
int BucketIndex(uint64_t nanoseconds);
uint64_t BucketLow(int index);
uint64_t BucketHigh(int index);

// The value at or below which `partsPerMillion` of the samples lie: the
// largest value in the bucket of the sample of nearest rank (the smallest
// rank r with r >= n * partsPerMillion / 1,000,000, and at least 1), but no
// more than the largest sample.  So it is never below the true value and
// at most 0.8% above it.  0 for an empty histogram.
uint64_t ValueAtPercentile(const LatencyHistogram& histogram,
                           uint32_t partsPerMillion);

// Writes the histogram as the runner reads it:
//   loop <name>
//   samples <n>
//   tick_ns <the counter's tick, the resolution of every value>
//   mean_ns <mean, one decimal>
//   min_ns, p50_ns, p90_ns, p99_ns, p99.9_ns, p99.99_ns, max_ns <value>
//   bucket <low> <high> <count>     for each bucket that is not empty
//   end
// Returns false if a write failed.
bool PrintHistogram(FILE* out, const char* name,
                    const LatencyHistogram& histogram,
                    uint64_t tickNanoseconds);

#endif  // QUORVEL_BENCH_LATENCY_HISTOGRAM_H_
