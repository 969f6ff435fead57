// The platform layer: a high-resolution counter with its frequency, and a
// sleep that can give up the processor.  The rest of the program reaches the
// operating system only through these names.
//
// On Windows they are the system's own, declared by its SDK header.  On
// POSIX systems they are ours (platform_posix.cc), with the same names and
// the contract below, which is what the program relies on from either.
// Tests link a fake layer (tests/fake_platform*.cc) in place of both.
//
//   QueryPerformanceFrequency(&frequency)
//     The counter's rate in ticks per second.  It is fixed for the life of
//     the process and greater than zero.
//   QueryPerformanceCounter(&count)
//     The counter's current value in ticks.  The counter is monotonic: a
//     later reading is never smaller than an earlier one.  Its origin is
//     arbitrary, so only the difference of two readings means anything.  It
//     keeps counting while the process is stopped or sleeping.
//   Sleep(0)
//     Gives up the processor: any other ready thread may run before the
//     caller continues, and when none is ready it returns at once.
//   Sleep(n), n > 0
//     Suspends the caller for at least n milliseconds.
#ifndef QUORVEL_PLATFORM_H_
#define QUORVEL_PLATFORM_H_

#include <cstdint>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else  // POSIX

// A signed 64-bit value held as its two 32-bit halves.
struct LARGE_INTEGER {
  uint32_t LowPart;  // bits 0 to 31
  int32_t HighPart;  // bits 32 to 63, with the sign
};

// Always succeeds and returns true.  Calibration calls this just before its
// first reading, so it also pays the process's first-time costs of reading
// the counter and yielding (it blocks for a few microseconds, without
// yielding), which would otherwise fall inside the first interval timed.
bool QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Returns false, leaving `count` untouched, only if the system has no
// monotonic clock.
bool QueryPerformanceCounter(LARGE_INTEGER* count);

// However often a signal interrupts a sleep, it lasts its whole time.
void Sleep(uint32_t milliseconds);

#endif  // _WIN32

// The whole signed 64-bit value of `value`, and back.
inline int64_t LargeIntegerValue(LARGE_INTEGER value) {
  return static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) |
      static_cast<uint32_t>(value.LowPart));
}

inline LARGE_INTEGER MakeLargeInteger(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  LARGE_INTEGER result;
  result.LowPart = static_cast<uint32_t>(bits);
  result.HighPart = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  return result;
}

#endif  // QUORVEL_PLATFORM_H_
