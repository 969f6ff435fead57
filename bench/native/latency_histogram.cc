/*
 * Records latencies into log-linear buckets and reports them as percentiles and text. A value's
 * highest set bit and the seven bits below it give its bucket index directly, so recording never
 * searches the buckets. BucketLow undoes that mapping and must change together with BucketIndex,
 * because BucketHigh, the percentiles and the printed ranges all rest on it. ResetHistogram has to
 * run before the first RecordLatency.
 */
#include "latency_histogram.h"

#include <cinttypes>
#include <cstring>

namespace {

constexpr int kSubBucketBits = 7;             // log2(kSubBuckets)
constexpr int kExactBelow = 2 * kSubBuckets;  // one bucket a value below

// The position of the highest bit set in `value`, which is not 0.
int HighestBit(uint64_t value) {
  int bit = 0;
  while ((value >>= 1) != 0) ++bit;
  return bit;
}

}  // namespace

void ResetHistogram(LatencyHistogram* histogram) {
  memset(histogram->counts, 0, sizeof histogram->counts);
  histogram->samples = 0;
  histogram->sum = 0;
  // Starts at the top of the range so that the first sample replaces it; PrintHistogram shows 0
  // while there are no samples.
  histogram->min = UINT64_MAX;
  histogram->max = 0;
}

int BucketIndex(uint64_t nanoseconds) {
  if (nanoseconds < static_cast<uint64_t>(kExactBelow)) {
    return static_cast<int>(nanoseconds);
  }
  // In [2^bit, 2^(bit+1)): kSubBuckets buckets of 2^(bit-7) each.
  const int bit = HighestBit(nanoseconds);
  const int shift = bit - kSubBucketBits;
  // The shift keeps the top eight bits, 128 to 255. For 1000, bit is 9 and shift 2, so 1000 >> 2
  // is 250 and the index 256 + 128 + 122 = 506. UINT64_MAX lands in 7423, the last bucket.
  return kExactBelow + (bit - 8) * kSubBuckets +
         static_cast<int>((nanoseconds >> shift) - kSubBuckets);
}

uint64_t BucketLow(int index) {
  if (index < kExactBelow) {
    return static_cast<uint64_t>(index);
  }
  const int above = index - kExactBelow;
  const int bit = 8 + above / kSubBuckets;
  // Puts back the leading bit that BucketIndex subtracted: index 506 gives bit 9 and sub 250, and
  // 250 << 2 is 1000.
  const uint64_t sub = kSubBuckets + static_cast<uint64_t>(above % kSubBuckets);
  return sub << (bit - kSubBucketBits);
}

uint64_t BucketHigh(int index) {
  if (index == kBucketCount - 1) return UINT64_MAX;
  return BucketLow(index + 1) - 1;
}

void RecordLatency(LatencyHistogram* histogram, uint64_t nanoseconds) {
  ++histogram->counts[BucketIndex(nanoseconds)];
  ++histogram->samples;
  histogram->sum += nanoseconds;
  if (nanoseconds < histogram->min) histogram->min = nanoseconds;
  if (nanoseconds > histogram->max) histogram->max = nanoseconds;
}

uint64_t ValueAtPercentile(const LatencyHistogram& histogram,
                           uint32_t partsPerMillion) {
  if (histogram.samples == 0) return 0;
  // The nearest rank, rounded up, in integers: a float would misplace the
  // rank at the boundaries (99% of 1000 samples is rank 990, not 991).
  const uint64_t wanted = histogram.samples * partsPerMillion;
  uint64_t rank = wanted / 1000000 + (wanted % 1000000 != 0 ? 1 : 0);
  // Rank 0 would be met by bucket 0 even when that is empty.
  if (rank == 0) rank = 1;
  uint64_t seen = 0;
  for (int i = 0; i < kBucketCount; ++i) {
    seen += histogram.counts[i];
    if (seen >= rank) {
      const uint64_t high = BucketHigh(i);
      // A lone sample of 1000 sits in the bucket 1000 to 1003 and is reported as 1000.
      return high < histogram.max ? high : histogram.max;
    }
  }
  // Reached when partsPerMillion exceeds 1,000,000 and the rank passes the sample count.
  return histogram.max;
}

bool PrintHistogram(FILE* out, const char* name,
                    const LatencyHistogram& histogram,
                    uint64_t tickNanoseconds) {
  const struct {
    const char* label;
    uint32_t partsPerMillion;
  } percentiles[] = {{"p50", 500000},
                     {"p90", 900000},
                     {"p99", 990000},
                     {"p99.9", 999000},
                     {"p99.99", 999900}};
  const double mean = histogram.samples == 0
                          ? 0.0
                          : static_cast<double>(histogram.sum) /
                                static_cast<double>(histogram.samples);
  bool written = fprintf(out,
                         "loop %s\nsamples %" PRIu64 "\ntick_ns %" PRIu64
                         "\nmean_ns %.1f\nmin_ns %" PRIu64 "\n",
                         name, histogram.samples, tickNanoseconds, mean,
                         histogram.samples == 0 ? 0 : histogram.min) >= 0;
  for (const auto& p : percentiles) {
    written = written &&
              fprintf(out, "%s_ns %" PRIu64 "\n", p.label,
                      ValueAtPercentile(histogram, p.partsPerMillion)) >= 0;
  }
  written = written && fprintf(out, "max_ns %" PRIu64 "\n", histogram.max) >= 0;
  for (int i = 0; written && i < kBucketCount; ++i) {
    if (histogram.counts[i] == 0) continue;
    written = fprintf(out, "bucket %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                      BucketLow(i), BucketHigh(i), histogram.counts[i]) >= 0;
  }
  // Written only if every earlier write succeeded. Flushing is left to the caller.
  return written && fputs("end\n", out) >= 0;
}
