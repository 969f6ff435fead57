// The yield probe on Windows: the performance counter, and Sleep(0), as in
// Quorvel.exe and the reference loop.  The counter usually ticks at 10 MHz,
// so every interval is a whole number of 100 ns ticks.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "yield_probe.h"

namespace {

uint64_t ReadCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

}  // namespace

int main(int argc, char* argv[]) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return RunYieldProbe(argc, argv, stdout,
                       static_cast<uint64_t>(frequency.QuadPart), ReadCounter,
                       [] { Sleep(0); });
}
