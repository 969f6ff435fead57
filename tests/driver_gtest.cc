/*
 * Runs the whole driver against the fake platform and checks its output, status and order of
 * platform calls, then tests the count parser, the report and the rate on their own. RunWith
 * builds an argument vector, calls RunQuorvel with temporary files for its streams, and gathers
 * the result into an Outcome for the DriverTest cases. The fake's script and log are shared state:
 * counts are scripted before RunWith, and a test that loops over cases calls fake::Reset before
 * each one. The later tests call pure or stream-only functions and need no fixture.
 */
#include "driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

const char kUsage[] = "Usage:  Quorvel <number-of-iterations>\n";

// Reads from the start whatever the position, since the writer leaves it at the end. The int holds
// EOF apart from a byte of value 0xFF.
std::string Contents(FILE* file) {
  std::string text;
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// What one run did: its status, its output and its calls, the frequency
// query aside (that is the clock's business, and once per process).
struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::vector<fake::Event> calls;
  // Stays -1 when no sleep of the closing length happens, so it also shows that the pause was
  // skipped.
  long flushedAtPause = -1;  // bytes of `out` written when the pause began
};

// The arguments are taken by value because argv needs writable char pointers, which must stay
// valid for the whole run. A stream passed as `out` remains the caller's to close, and run.out is
// then left empty.
Outcome RunWith(std::vector<std::string> args, FILE* out = nullptr) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  // As in main, argv[argc] is null: {"Quorvel", "3"} gives three pointers and an argc of 2.
  argv.push_back(nullptr);

  FILE* ownOut = out == nullptr ? tmpfile() : nullptr;
  if (out == nullptr) out = ownOut;
  FILE* err = tmpfile();
  Outcome run{};
  // The hook refers to this call's locals and stays installed after it returns, so the fake must
  // be reset before anything sleeps through it again.
  fake::OnSleep([&](uint32_t milliseconds) {
    struct stat written;
    // The yields reach the hook too and are passed over. fstat gives the file's size without the
    // bytes still in the stream's buffer, so a report not yet flushed shows as too short.
    if (milliseconds == kClosingPauseMilliseconds &&
        fstat(fileno(out), &written) == 0) {
      run.flushedAtPause = static_cast<long>(written.st_size);
    }
  });
  run.status = RunQuorvel(static_cast<int>(args.size()), argv.data(), out, err);
  if (ownOut != nullptr) {
    run.out = Contents(ownOut);
    fclose(ownOut);
  }
  run.err = Contents(err);
  fclose(err);
  // The log goes back to the last Reset: a second run without one would also return the first
  // run's calls.
  for (const fake::Event& event : fake::Log()) {
    if (event.call != fake::Call::kFrequency) run.calls.push_back(event);
  }
  return run;
}

// A yield is a sleep of 0 ms, which keeps the closing pause out of the number.
int Yields(const Outcome& run) {
  return static_cast<int>(
      std::count_if(run.calls.begin(), run.calls.end(), [](const auto& e) {
        return e.call == fake::Call::kSleep && e.milliseconds == 0;
      }));
}

// Without a newline, npos + 1 wraps to 0 and the result is empty.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

// A nanosecond counter, as on the real platform.
class DriverTest : public ::testing::Test {
 protected:
  // Every test uses one rate because the clock asks for it once per process, whichever test comes
  // first.
  void SetUp() override {
    fake::Reset();
    fake::SetFrequency(1000000000);
  }
  void TearDown() override { fake::Release(); }
};

TEST_F(DriverTest, WithoutAnArgumentPrintsOnlyTheUsage) {
  const Outcome run = RunWith({"Quorvel"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.calls.empty()) << "no clock reading and no pause";
}

// The counts lie 250,000,000 ns apart, so 3 yields in 0.25 s make 12 a second. The expected list
// also fixes that nothing but the yields falls between the two readings.
TEST_F(DriverTest, TimesTheLoopAloneThenReportsAndPauses) {
  fake::ScriptCounts({1000000000, 1250000000});
  const Outcome run = RunWith({"Quorvel", "3"});

  using fake::Call;
  const std::vector<std::pair<Call, uint32_t>> expected = {
      {Call::kCounter, 0}, {Call::kSleep, 0},
      {Call::kSleep, 0},   {Call::kSleep, 0},
      {Call::kCounter, 0}, {Call::kSleep, kClosingPauseMilliseconds}};
  std::vector<std::pair<Call, uint32_t>> calls;
  for (const fake::Event& event : run.calls) {
    calls.emplace_back(event.call, event.milliseconds);
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(run.out,
            "This program did 3 reschedules in 0.250000 seconds or \n"
            "    12 iterations/second\n");
  EXPECT_EQ(run.flushedAtPause, static_cast<long>(run.out.size()))
      << "the whole report is written before the pause";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Both loops last 300,000,000 ns: 100 / 0.3 is cut to 333 and 7 / 0.3 to 23. From the low halves
// alone each would come out as 300,000,000 - 2^32 ns, about -3.99 s.
TEST_F(DriverTest, ReportsALoopAcrossTheCountersCarry) {
  // Nanosecond counts whose high half steps up during the loop: from 0 to
  // 1, and from -1 to 0.
  const struct {
    int64_t start;
    const char* count;
    const char* report;
  } cases[] = {
      {0xFFFFFFF0, "100",
       "This program did 100 reschedules in 0.300000 seconds or \n"
       "    333 iterations/second\n"},
      {-16, "7",
       "This program did 7 reschedules in 0.300000 seconds or \n"
       "    23 iterations/second\n"},
  };
  for (const auto& c : cases) {
    fake::Reset();
    fake::ScriptCounts({c.start, c.start + 300000000});
    EXPECT_EQ(RunWith({"Quorvel", c.count}).out, c.report) << c.start;
  }
}

// A negative count makes no yields but is still reported and followed by the pause. 2147483648
// wraps to the lowest 32-bit value, so it counts as negative too.
TEST_F(DriverTest, TakesTheCountFromTheFirstArgumentOnly) {
  const struct {
    std::vector<std::string> args;
    int yields;
    const char* firstLine;
  } cases[] = {
      {{"Quorvel", "25"}, 25, "This program did 25 reschedules"},
      {{"Quorvel", "2", "9"}, 2, "This program did 2 reschedules"},
      {{"Quorvel", "abc"}, 0, "This program did 0 reschedules"},
      {{"Quorvel", "-3"}, 0, "This program did -3 reschedules"},
      {{"Quorvel", "2147483648"},
       0,
       "This program did -2147483648 reschedules"},
  };
  for (const auto& c : cases) {
    fake::Reset();
    fake::ScriptCounts({0, 500000000});
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(Yields(run), c.yields) << c.args[1];
    // rfind from position 0 can match only there, which makes this a test of the prefix.
    EXPECT_EQ(FirstLine(run.out).rfind(c.firstLine, 0), 0U) << run.out;
    EXPECT_EQ(run.calls.back().milliseconds, kClosingPauseMilliseconds);
    EXPECT_EQ(run.status, 0);
  }
}

// /dev/full opens normally but refuses written data with ENOSPC. On a buffered stream that may
// surface only at the flush, so the driver has to check it before pausing, for the usage text as
// well as for the report.
TEST_F(DriverTest, AFailedWriteEndsInAnErrorWithoutThePause) {
  const std::vector<std::string> cases[] = {{"Quorvel"}, {"Quorvel", "5"}};
  for (const auto& args : cases) {
    fake::Reset();
    fake::ScriptCounts({0, 1000});
    FILE* full = fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    const Outcome run = RunWith(args, full);
    fclose(full);
    EXPECT_EQ(run.status, 1) << args.size();
    EXPECT_EQ(run.err,
              "Quorvel: cannot write to standard output: "
              "No space left on device\n");
    EXPECT_EQ(run.flushedAtPause, -1) << "no pause";
  }
}

// Plain pointers and integers, so that the table can be read in a constant expression.
struct CountCase {
  const char* text;
  int32_t count;
};

// Digits past the range wrap modulo 2^32: 99999999999 - 23 * 2^32 is 1215752191, and 4294967295
// becomes -1. A sign must be followed directly by a digit, or the count is 0.
constexpr CountCase kCountCases[] = {
    {"25", 25},
    {"+25", 25},
    {"25x", 25},
    {"  25", 25},
    {" \t\n\v\f\r25", 25},
    {"0025", 25},
    {"12 34", 12},
    {"-3", -3},
    {"-0", 0},
    {"abc", 0},
    {"", 0},
    {"-", 0},
    {"+-5", 0},
    {"- 5", 0},
    {"x25", 0},
    {"2147483647", INT32_MAX},
    {"2147483648", INT32_MIN},
    {"-2147483648", INT32_MIN},
    {"-2147483647", -INT32_MAX},
    {"4294967295", -1},
    {"4294967297", 1},
    {"-4294967295", 1},
    {"99999999999", 1215752191},
    {"000000000000000000000000007", 7},
};

// Every case again at compile time, where a signed overflow on the way to
// a right answer (which an optimiser may hide at run time) fails the build.
constexpr bool AllCountCasesHold() {
  // std::all_of is not constexpr before C++20.
  // NOLINTNEXTLINE(readability-use-anyofallof)
  for (const CountCase& c : kCountCases) {
    if (ParseIterationCount(c.text) != c.count) return false;
  }
  return true;
}
static_assert(AllCountCasesHold(), "the count conversion at compile time");

// The static assertion can't say which entry failed; this run names the text.
TEST(ParseIterationCountTest, ReadsADecimalCountWrappingAt32Bits) {
  for (const CountCase& c : kCountCases) {
    EXPECT_EQ(ParseIterationCount(c.text), c.count) << '"' << c.text << '"';
  }
}

std::string Report(int32_t iterationCount, double elapsedSeconds) {
  FILE* out = tmpfile();
  EXPECT_TRUE(PrintReport(out, iterationCount, elapsedSeconds));
  std::string text = Contents(out);
  fclose(out);
  return text;
}

// A rate that is infinite, not a number or outside 64 bits is printed as 0: INT32_MAX / 1e-10 is
// about 2.1e19, past 2^63. 3 / 2^-30 is 3221225472, which would turn negative in a signed 32-bit
// integer.
TEST(PrintReportTest, WritesTheExactReport) {
  const struct {
    int32_t count;
    double seconds;
    const char* report;
  } cases[] = {
      {100, 0.25,
       "This program did 100 reschedules in 0.250000 seconds or \n"
       "    400 iterations/second\n"},
      {7, 0.0,  // infinite rate
       "This program did 7 reschedules in 0.000000 seconds or \n"
       "    0 iterations/second\n"},
      {0, 0.0,  // no rate at all
       "This program did 0 reschedules in 0.000000 seconds or \n"
       "    0 iterations/second\n"},
      {1000, 0.0003,  // truncated toward zero, not rounded
       "This program did 1000 reschedules in 0.000300 seconds or \n"
       "    3333333 iterations/second\n"},
      {-3, 0.5,
       "This program did -3 reschedules in 0.500000 seconds or \n"
       "    -6 iterations/second\n"},
      {10, -2.0,
       "This program did 10 reschedules in -2.000000 seconds or \n"
       "    -5 iterations/second\n"},
      {4, 0x1p-30,  // 2^32 per second: whole, not its low 32 bits
       "This program did 4 reschedules in 0.000000 seconds or \n"
       "    4294967296 iterations/second\n"},
      {3, 0x1p-30,
       "This program did 3 reschedules in 0.000000 seconds or \n"
       "    3221225472 iterations/second\n"},
      {INT32_MAX, 1e-10,  // beyond 64 bits
       "This program did 2147483647 reschedules in 0.000000 seconds or \n"
       "    0 iterations/second\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Report(c.count, c.seconds), c.report);
  }
}

// The powers of two are exact in a double, so these cases sit right on the limits. The range is
// lopsided: -2^63 fits and 2^63 does not. INT64_MAX converted to double rounds up to 2^63, so a
// check of `rate <= INT64_MAX` would let that value through.
TEST(RescheduleRateTest, IsZeroAtTheEdgesOfTheSixtyFourBitRange) {
  EXPECT_EQ(RescheduleRate(1, 0x1p-62), INT64_C(4611686018427387904));
  EXPECT_EQ(RescheduleRate(1, 0x1p-63), 0);  // 2^63 does not fit
  EXPECT_EQ(RescheduleRate(-1, 0x1p-63), INT64_MIN);
  EXPECT_EQ(RescheduleRate(-2, 0x1p-63), 0);
}

}  // namespace
