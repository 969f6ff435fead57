#include "driver.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "clock.h"
#include "platform.h"

namespace {

constexpr char kUsage[] = "Usage:  Quorvel <number-of-iterations>\n";

bool WriteLine(FILE* out, int written) {
  // Some C runtimes report success from a formatted print and from fflush
  // for a write that failed, and only set the stream's error indicator.
  return written >= 0 && fflush(out) == 0 && ferror(out) == 0;
}

int WriteFailed(FILE* err) {
  // If this fails too, there is nowhere left to say so; the status tells.
  static_cast<void>(fprintf(
      err, "Quorvel: cannot write to standard output: %s\n", strerror(errno)));
  return 1;
}

}  // namespace

void GiveUpProcessor(int32_t milliseconds) {
  Sleep(static_cast<uint32_t>(milliseconds));
}

int64_t RescheduleRate(int32_t iterationCount, double elapsedSeconds) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const double rate = static_cast<double>(iterationCount) / elapsedSeconds;
  // Converting anything outside this range, NaN included, is undefined.
  if (!(rate >= -kTwoTo63 && rate < kTwoTo63)) return 0;
  return static_cast<int64_t>(rate);
}

bool PrintReport(FILE* out, int32_t iterationCount, double elapsedSeconds) {
  // Flushed line by line, so that the report is there to read during the
  // pause even when standard output is a pipe or a file.
  return WriteLine(out, fprintf(out,
                                "This program did %" PRId32
                                " reschedules in %f seconds or \n",
                                iterationCount, elapsedSeconds)) &&
         WriteLine(out,
                   fprintf(out, "    %" PRId64 " iterations/second\n",
                           RescheduleRate(iterationCount, elapsedSeconds)));
}

int RunQuorvel(int argc, char* argv[], FILE* out, FILE* err) {
  if (argc < 2) {
    if (!WriteLine(out, fputs(kUsage, out))) return WriteFailed(err);
    return 0;
  }
  const int32_t iterationCount = ParseIterationCount(argv[1]);

  // Nothing but the loop between the two readings: the first reading also
  // calibrates the clock, before it reads the counter.
  const double startTime = GetTimeSeconds();
  for (int32_t i = 0; i < iterationCount; ++i) GiveUpProcessor(0);
  const double endTime = GetTimeSeconds();

  if (!PrintReport(out, iterationCount, endTime - startTime)) {
    return WriteFailed(err);
  }
  Sleep(kClosingPauseMilliseconds);
  return 0;
}
