#include "clock.h"

#include <cstdint>

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;

// Calibration, written once by the first call and kept until the process
// ends.
int16_t firstCall = 1;
double ticksPerMicrosecond = 0.0;

}  // namespace

double TicksPerMicrosecond(LARGE_INTEGER frequency) {
  return static_cast<double>(LargeIntegerValue(frequency)) /
         kMicrosecondsPerSecond;
}

double CountToSeconds(LARGE_INTEGER count, double tickRate) {
  double microseconds = static_cast<double>(count.LowPart) / tickRate;
  const double high = static_cast<double>(count.HighPart) * 0x1p32;
  microseconds = high / tickRate + microseconds;
  return microseconds / kMicrosecondsPerSecond;
}

double GetTimeSeconds() {
  // Zero first, so a platform call that writes nothing reads as zero.
  LARGE_INTEGER frequency = MakeLargeInteger(0);
  LARGE_INTEGER count = MakeLargeInteger(0);
  if (firstCall == 1) {
    QueryPerformanceFrequency(&frequency);
    ticksPerMicrosecond = TicksPerMicrosecond(frequency);
    firstCall = 0;
  }
  QueryPerformanceCounter(&count);
  return CountToSeconds(count, ticksPerMicrosecond);
}
