#include "fake_platform.h"

#include <deque>
#include <utility>

namespace fake {
namespace {

int64_t frequency = 0;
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
  counts.clear();
  sleepHook = nullptr;
  log.clear();
}

void SetFrequency(int64_t ticksPerSecond) { frequency = ticksPerSecond; }

void ScriptCounts(std::vector<int64_t> next) {
  counts.assign(next.begin(), next.end());
}

void OnSleep(std::function<void(uint32_t)> hook) {
  sleepHook = std::move(hook);
}

const std::vector<Event>& Log() { return log; }
const std::vector<Event>& ProcessLog() { return processLog; }

}  // namespace fake

bool QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  fake::Record(fake::Call::kFrequency, 0);
  *frequency = MakeLargeInteger(fake::frequency);
  return true;
}

bool QueryPerformanceCounter(LARGE_INTEGER* count) {
  fake::Record(fake::Call::kCounter, 0);
  if (fake::counts.empty()) return false;
  *count = MakeLargeInteger(fake::counts.front());
  fake::counts.pop_front();
  return true;
}

void Sleep(uint32_t milliseconds) {
  fake::Record(fake::Call::kSleep, milliseconds);
  if (fake::sleepHook) fake::sleepHook(milliseconds);
}
