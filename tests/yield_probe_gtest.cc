// The yield probe's run, on a scripted counter: what it times, when it
// stops, and the command lines it refuses.
#include "yield_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(YieldProbeTest, TicksToNanoseconds) {
  const struct {
    uint64_t ticks;
    uint64_t perSecond;
    uint64_t nanoseconds;
  } cases[] = {
      {1, 10000000, 100},  // the Windows counter's usual 10 MHz
      {15, 10000000, 1500},
      {1443, 1000000000, 1443},
      {3, 3000000, 1000},
      {1, 3000000, 333},  // truncated
      // Ten hours at 10 MHz: the product with 10^9 would overflow.
      {360000000000, 10000000, 36000000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TicksToNanoseconds(c.ticks, c.perSecond), c.nanoseconds)
        << c.ticks << " at " << c.perSecond;
  }
}

struct Probed {
  int status;
  std::string out;
  int yields;
};

// A run of the probe on a counter of 10 MHz that advances one tick a read
// and `ticksPerYield` more during each yield.
Probed Probe(std::vector<std::string> args, uint64_t ticksPerYield = 5) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  uint64_t counter = 0;
  Probed run{0, "", 0};
  FILE* out = tmpfile();
  run.status = RunYieldProbe(
      static_cast<int>(args.size()), argv.data(), out, 10000000,
      [&] { return ++counter; },
      [&] {
        counter += ticksPerYield;
        ++run.yields;
      });
  rewind(out);
  for (int c; (c = fgetc(out)) != EOF;) run.out += static_cast<char>(c);
  fclose(out);
  return run;
}

std::string Field(const std::string& text, const std::string& loop,
                  const std::string& name) {
  const size_t at = text.find("loop " + loop + "\n");
  const size_t field = text.find("\n" + name + " ", at);
  const size_t end = text.find('\n', field + 1);
  return text.substr(field + name.size() + 2, end - field - name.size() - 2);
}

TEST(YieldProbeTest, TimesEachYieldBetweenTwoReadsAndTheReadsAlone) {
  const Probed run = Probe({"yield_probe", "4"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.yields, 4 + 1) << "one yield before the timed ones";
  // A yield: the second read's tick and the five of the yield.
  EXPECT_EQ(Field(run.out, "yield", "samples"), "4");
  EXPECT_EQ(Field(run.out, "yield", "p50_ns"), "600");
  EXPECT_EQ(Field(run.out, "yield", "tick_ns"), "100");
  // The floor: the second read's tick alone.
  EXPECT_EQ(Field(run.out, "floor", "samples"), "4");
  EXPECT_EQ(Field(run.out, "floor", "max_ns"), "100");
}

TEST(YieldProbeTest, StopsYieldingOnceItsTimeIsUp) {
  // Each yield ends 7 ticks after the one before (two reads and the
  // yield's five), so the yields stop with the first to end at or past the
  // limit: 14 ticks (0.0000014 s) is reached by the second exactly.
  const struct {
    const char* seconds;
    const char* samples;
  } cases[] = {{"0.0000014", "2"},
               {"0.0000015", "3"},
               {"0.000002", "3"},
               {"0.0000001", "1"},
               {"1", "100"}};
  for (const auto& c : cases) {
    const Probed run = Probe({"yield_probe", "100", c.seconds});
    EXPECT_EQ(run.status, 0) << c.seconds;
    EXPECT_EQ(Field(run.out, "yield", "samples"), c.samples) << c.seconds;
    EXPECT_EQ(Field(run.out, "floor", "samples"), "100") << c.seconds;
  }
}

TEST(YieldProbeTest, RefusesABadCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"yield_probe"},
      {"yield_probe", "0"},
      {"yield_probe", "-5"},
      {"yield_probe", "5x"},
      {"yield_probe", ""},
      {"yield_probe", "5", "0"},
      {"yield_probe", "5", "x"},
      {"yield_probe", "5", "1", "2"},
      {"yield_probe", "2147483648"},
  };
  for (const auto& args : cases) {
    const Probed run = Probe(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_EQ(run.yields, 0);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
