// The fake layer under the platform's names, where those names are the
// program's own: nobody but the program calls them, so the fake always
// takes the call.
#include "fake_platform.h"

bool QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  return fake::Frequency(frequency);
}

bool QueryPerformanceCounter(LARGE_INTEGER* count) {
  return fake::Counter(count);
}

void Sleep(uint32_t milliseconds) { fake::Sleep(milliseconds); }
