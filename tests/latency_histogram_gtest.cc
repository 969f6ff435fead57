// The yield probe's histogram: its buckets, and its percentiles on known
// samples.
#include "latency_histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// From 256 on, each doubling of the value is split into 128 equal buckets, so the width doubles as
// well: 2 from 256, 4 from 512, 8 from 1024. 4000000 lies between 2^21 and 2^22, where the width
// is 2^21 / 128 = 16384.
TEST(LatencyHistogramTest, BucketsAreExactBelow256AndThenAtMostOneIn128) {
  const struct {
    uint64_t value;
    uint64_t low;
    uint64_t high;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {255, 255, 255},
      {256, 256, 257},
      {257, 256, 257},
      {511, 510, 511},
      {512, 512, 515},
      {1443, 1440, 1447},
      {4000000, 3997696, 4014079},
      {UINT64_MAX, UINT64_MAX - (uint64_t{1} << 56) + 1, UINT64_MAX},
  };
  for (const auto& c : cases) {
    const int index = BucketIndex(c.value);
    EXPECT_EQ(BucketLow(index), c.low) << c.value;
    EXPECT_EQ(BucketHigh(index), c.high) << c.value;
  }
  // The largest value takes the last index, so no sample can land past the end of the table.
  EXPECT_EQ(BucketIndex(UINT64_MAX), kBucketCount - 1);

  // Every bucket follows the one before it, and none is wider than 1/128
  // of its smallest value (beyond the exact ones).
  for (int i = 1; i < kBucketCount; ++i) {
    // With no gap or overlap between neighbours, and both ends mapping back to their own index, a
    // value belongs to one bucket only.
    ASSERT_EQ(BucketLow(i), BucketHigh(i - 1) + 1) << i;
    ASSERT_EQ(BucketIndex(BucketLow(i)), i);
    ASSERT_EQ(BucketIndex(BucketHigh(i)), i);
    if (BucketLow(i) >= 256) {
      // The bound is met exactly at each power of two: at 256, 2 * 128 = 256. The last bucket
      // gives 2^56 * 128 = 2^63, which still fits.
      ASSERT_LE((BucketHigh(i) - BucketLow(i) + 1) * 128, BucketLow(i)) << i;
    }
  }
}

struct Samples {
  std::vector<uint64_t> values;
  uint64_t min, p50, p90, p99, p999, p9999, max;
};

// Every call refills and returns the same histogram, so a result is good only until the next call.
LatencyHistogram* Filled(const std::vector<uint64_t>& values) {
  static LatencyHistogram histogram;
  ResetHistogram(&histogram);
  for (uint64_t v : values) RecordLatency(&histogram, v);
  return &histogram;
}

std::vector<uint64_t> Repeated(
    const std::vector<std::pair<uint64_t, int>>& runs) {
  std::vector<uint64_t> values;
  for (const auto& [value, times] : runs)
    values.insert(values.end(), times, value);
  return values;
}

// Largest first, so that the minimum and maximum can't simply be the first and last samples. The
// loop ends when v reaches 0, before the unsigned value could wrap.
std::vector<uint64_t> OneTo(uint64_t n) {
  std::vector<uint64_t> values;
  for (uint64_t v = n; v >= 1; --v) values.push_back(v);  // any order
  return values;
}

// The rank is the share of the samples rounded up: 99.9% of 200 is 199.8, so rank 200. The answer
// is the upper end of that rank's bucket, but no more than the maximum: for 1 to 1000, rank 990
// lies in [988, 991] and gives 991, while rank 1000 lies in [1000, 1003] and gives 1000.
TEST(LatencyHistogramTest, PercentilesOfKnownSamples) {
  const Samples cases[] = {
      // One sample: every percentile is that sample, not its bucket's end.
      {{1000}, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
      // All equal.
      {Repeated({{1443, 500}}), 1443, 1443, 1443, 1443, 1443, 1443, 1443},
      // Exact buckets: the nearest rank, rounded up.
      {OneTo(200), 1, 100, 180, 198, 200, 200, 200},
      // Above them, the upper end of the rank's bucket: rank 500 lies in
      // [500, 501], rank 900 in [900, 903].
      {OneTo(1000), 1, 501, 903, 991, 999, 1000, 1000},
      // Rank boundaries: 99% of 1000 is rank 990, 99.9% rank 999.
      {Repeated({{100, 990}, {200, 9}, {250, 1}}), 100, 100, 100, 100, 200, 250,
       250},
      {Repeated({{100, 989}, {200, 10}, {250, 1}}), 100, 100, 100, 200, 200,
       250, 250},
      {Repeated({{100, 9999}, {250, 1}}), 100, 100, 100, 100, 100, 100, 250},
      {Repeated({{100, 9998}, {250, 2}}), 100, 100, 100, 100, 100, 250, 250},
      // Above the exact range a percentile is its bucket's upper end, so
      // never below the sample: 1441 lies in [1440, 1447].
      {Repeated({{1441, 99}, {5000, 1}}), 1441, 1447, 1447, 1447, 5000, 5000,
       5000},
      // The largest bucket.
      {{UINT64_MAX, 7},
       7,
       7,
       UINT64_MAX,
       UINT64_MAX,
       UINT64_MAX,
       UINT64_MAX,
       UINT64_MAX},
  };
  for (const Samples& c : cases) {
    const LatencyHistogram& h = *Filled(c.values);
    const std::string what = std::to_string(c.values.size()) + " samples";
    EXPECT_EQ(h.min, c.min) << what;
    // Percentiles are passed in parts per million, which keeps 99.99% a whole number, 999900.
    EXPECT_EQ(ValueAtPercentile(h, 500000), c.p50) << what;
    EXPECT_EQ(ValueAtPercentile(h, 900000), c.p90) << what;
    EXPECT_EQ(ValueAtPercentile(h, 990000), c.p99) << what;
    EXPECT_EQ(ValueAtPercentile(h, 999000), c.p999) << what;
    EXPECT_EQ(ValueAtPercentile(h, 999900), c.p9999) << what;
    EXPECT_EQ(ValueAtPercentile(h, 1000000), c.max) << what;
    EXPECT_EQ(h.max, c.max) << what;
  }
  // An empty histogram has no rank to look up and answers 0.
  EXPECT_EQ(ValueAtPercentile(*Filled({}), 500000), 0U);
}

std::string Printed(const LatencyHistogram& histogram, uint64_t tick) {
  FILE* out = tmpfile();
  EXPECT_TRUE(PrintHistogram(out, "yield", histogram, tick));
  std::string text;
  rewind(out);
  for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
  fclose(out);
  return text;
}

// The mean comes from the samples themselves, not their buckets: 34241 / 5 = 6848.2. The median is
// rank 3, a 1300 in [1296, 1303], so 1303 is printed; p90 is rank 5, whose bucket ends at 29055
// but is held to the maximum, 29000. Empty buckets get no line.
TEST(LatencyHistogramTest, PrintsWhatTheRunnerReads) {
  EXPECT_EQ(Printed(*Filled({1200, 1300, 1300, 1441, 29000}), 100),
            "loop yield\n"
            "samples 5\n"
            "tick_ns 100\n"
            "mean_ns 6848.2\n"
            "min_ns 1200\n"
            "p50_ns 1303\n"
            "p90_ns 29000\n"
            "p99_ns 29000\n"
            "p99.9_ns 29000\n"
            "p99.99_ns 29000\n"
            "max_ns 29000\n"
            "bucket 1200 1207 1\n"
            "bucket 1296 1303 2\n"
            "bucket 1440 1447 1\n"
            "bucket 28928 29055 1\n"
            "end\n");
  EXPECT_EQ(Printed(*Filled({}), 1),
            "loop yield\nsamples 0\ntick_ns 1\nmean_ns 0.0\nmin_ns 0\n"
            "p50_ns 0\np90_ns 0\np99_ns 0\np99.9_ns 0\np99.99_ns 0\n"
            "max_ns 0\nend\n");
}

TEST(LatencyHistogramTest, PrintingToAFullDeviceFails) {
  FILE* full = fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Without a buffer each write goes straight to the device, so the error arises while printing
  // and not at fclose, after the result has been returned.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(PrintHistogram(full, "yield", *Filled({1, 2}), 1));
  fclose(full);
}

}  // namespace
