// The reschedule benchmark: read a count from the command line, give up the
// processor that many times in a row between two clock readings, report the
// rate, and pause so the report stays on screen.
#ifndef QUORVEL_DRIVER_H_
#define QUORVEL_DRIVER_H_

#include <cstdint>
#include <cstdio>

// The pause after the report, in milliseconds.
constexpr uint32_t kClosingPauseMilliseconds = 10000;

// Sleeps for `milliseconds`; 0 gives up the processor once.
void GiveUpProcessor(int32_t milliseconds);

// The count written in `text`: leading white space, an optional sign, then
// decimal digits up to the first character that is not one.  The digits
// wrap modulo 2^32, as 32-bit arithmetic does.  Text with no digits is 0.
// It can be evaluated at compile time, where any undefined behaviour on
// the way (a signed overflow) is an error, so tests check it there too.
constexpr int32_t ParseIterationCount(const char* text) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  };
  while (isSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10U + static_cast<uint32_t>(*text - '0');
  }
  const uint32_t bits = negative ? 0U - value : value;
  // The 32 bits as two's complement, without relying on the
  // implementation-defined narrowing conversion.
  if (bits <= INT32_MAX) return static_cast<int32_t>(bits);
  return static_cast<int32_t>(bits - 0x80000000U) + INT32_MIN;
}

// `iterationCount` reschedules in `elapsedSeconds`, per second, truncated
// toward zero.  A rate that is not finite or does not fit in 64 bits is 0.
int64_t RescheduleRate(int32_t iterationCount, double elapsedSeconds);

// Writes the two report lines to `out`, flushing each as it is written.
// Returns false if a write failed.
bool PrintReport(FILE* out, int32_t iterationCount, double elapsedSeconds);

// The whole run with command line `argc`/`argv`, writing the usage line or
// the report to `out` and a failed write's message to `err`.  Returns the
// exit status.
int RunQuorvel(int argc, char* argv[], FILE* out, FILE* err);

#endif  // QUORVEL_DRIVER_H_
