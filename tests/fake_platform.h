// A fake platform layer for unit tests: the counter and its frequency are
// scripted, sleeps return at once, and every call is logged.
//
// The fake takes the calls from Reset() until Release().  On Windows, where
// the platform's functions are the system's and others in the process call
// them too (the C runtime's clocks, the test framework's timers), calls
// outside that window go on to the system, unlogged.
#ifndef QUORVEL_TESTS_FAKE_PLATFORM_H_
#define QUORVEL_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "platform.h"

namespace fake {

enum class Call { kFrequency, kCounter, kSleep };

struct Event {
  Call call;
  uint32_t milliseconds;  // for kSleep
};

// Takes the platform's calls, and clears the log, the scripted counts and
// the sleep hook.  The frequency and the process-wide log are kept: the
// clock calibrates once per process.
void Reset();

// Gives the platform's calls back to the system.
void Release();

// What QueryPerformanceFrequency reports.
void SetFrequency(int64_t ticksPerSecond);

// What the next calls of QueryPerformanceCounter report, in order; once
// they are used up, the counter is left untouched.
void ScriptCounts(std::vector<int64_t> next);

// Called by each Sleep with its argument, before it returns.
void OnSleep(std::function<void(uint32_t)> hook);

// The calls since the last Reset, and since the process started.
const std::vector<Event>& Log();
const std::vector<Event>& ProcessLog();

// The fake's side of each platform call, for the layer that stands in for
// the platform's functions: whether the fake takes the call now, and what
// it does with it.
bool Engaged();
bool Frequency(LARGE_INTEGER* frequency);
bool Counter(LARGE_INTEGER* count);
void Sleep(uint32_t milliseconds);

}  // namespace fake

#endif  // QUORVEL_TESTS_FAKE_PLATFORM_H_
