// A fake platform layer for unit tests: the counter and its frequency are
// scripted, sleeps return at once, and every call is logged.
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

// Clears the log, the scripted counts and the sleep hook.  The frequency
// and the process-wide log are kept: the clock calibrates once per process.
void Reset();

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

}  // namespace fake

#endif  // QUORVEL_TESTS_FAKE_PLATFORM_H_
