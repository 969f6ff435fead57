// The reference loop on Windows: Sleep(0) N times between two reads of the
// performance counter, and nothing else.  Quorvel.exe's rate is judged
// against this one's.
//
// Usage: reference_yield <count>
// Prints: <count> yields in <nanoseconds> ns
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    static_cast<void>(fputs("usage: reference_yield <count>\n", stderr));
    return 2;
  }
  const long count = strtol(argv[1], nullptr, 10);
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (long i = 0; i < count; ++i) Sleep(0);
  QueryPerformanceCounter(&end);
  const int64_t nanoseconds =
      static_cast<int64_t>(static_cast<double>(end.QuadPart - start.QuadPart) *
                           1e9 / static_cast<double>(frequency.QuadPart));
  printf("%ld yields in %" PRId64 " ns\n", count, nanoseconds);
  return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
}
