/*
 * Holds the fake's script and logs in file-wide variables: each platform call is recorded first,
 * then answered from the scripted frequency, the queue of counts or the sleep hook. There is no
 * locking, so calls from several threads must not overlap.
 */
#include "fake_platform.h"

#include <deque>
#include <utility>

namespace fake {
namespace {

bool engaged = false;
int64_t scriptedFrequency = 0;
std::deque<int64_t> counts;
std::function<void(uint32_t)> sleepHook;
std::vector<Event> log;
std::vector<Event> processLog;

void Record(Call call, uint32_t milliseconds) {
  log.push_back({call, milliseconds});
  processLog.push_back({call, milliseconds});
}

}  // namespace

void Reset() {
  engaged = true;
  counts.clear();
  sleepHook = nullptr;
  log.clear();
}

void Release() { engaged = false; }

void SetFrequency(int64_t ticksPerSecond) {
  scriptedFrequency = ticksPerSecond;
}

void ScriptCounts(std::vector<int64_t> next) {
  counts.assign(next.begin(), next.end());
}

void OnSleep(std::function<void(uint32_t)> hook) {
  sleepHook = std::move(hook);
}

const std::vector<Event>& Log() { return log; }
const std::vector<Event>& ProcessLog() { return processLog; }

bool Engaged() { return engaged; }

bool Frequency(LARGE_INTEGER* frequency) {
  Record(Call::kFrequency, 0);
  *frequency = MakeLargeInteger(scriptedFrequency);
  return true;
}

bool Counter(LARGE_INTEGER* count) {
  Record(Call::kCounter, 0);
  // A read that finds the queue empty has still been logged.
  if (counts.empty()) return false;
  *count = MakeLargeInteger(counts.front());
  counts.pop_front();
  return true;
}

void Sleep(uint32_t milliseconds) {
  // Logged before the hook runs, so a hook that looks at Log() finds its own sleep last.
  Record(Call::kSleep, milliseconds);
  if (sleepHook) sleepHook(milliseconds);
}

}  // namespace fake
