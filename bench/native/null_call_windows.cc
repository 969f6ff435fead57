// The null system call on Windows: NtGetCurrentProcessorNumber() N times
// between two reads of the performance counter, and nothing else.  It is
// one of the cheapest calls into the NT kernel: the kernel reads the
// number of the processor it runs on and returns, with no handle, no
// argument to check and no lock.  The documented GetCurrentProcessorNumber()
// gives the same number without entering the kernel on x64 (from RDTSCP,
// RDPID or a segment limit), so the ntdll entry, looked up once before the
// loop, is the one to time.
//
// Under Wine, a call into ntdll's kernel side goes through Wine's switch to
// its Unix half, and this one ends in Linux's getcpu system call: the
// figure is Wine's way into the Linux kernel and back out, as a Sleep(0)
// under Wine is that way and Linux's sched_yield().
//
// Usage: null_call <count>
// Prints: <count> calls in <nanoseconds> ns
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using ProcessorNumber = ULONG(WINAPI*)();

ProcessorNumber FindCall() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  // Through void (*)(void), the function pointer type that converts to
  // any other without a warning; ntdll's entry has this signature.
  return reinterpret_cast<ProcessorNumber>(reinterpret_cast<void (*)()>(
      GetProcAddress(ntdll, "NtGetCurrentProcessorNumber")));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    static_cast<void>(fputs("usage: null_call <count>\n", stderr));
    return 2;
  }
  const ProcessorNumber call = FindCall();
  if (call == nullptr) {
    static_cast<void>(
        fputs("null_call: ntdll has no NtGetCurrentProcessorNumber\n", stderr));
    return 1;
  }
  const long count = strtol(argv[1], nullptr, 10);
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (long i = 0; i < count; ++i) call();
  QueryPerformanceCounter(&end);
  const int64_t nanoseconds =
      static_cast<int64_t>(static_cast<double>(end.QuadPart - start.QuadPart) *
                           1e9 / static_cast<double>(frequency.QuadPart));
  printf("%ld calls in %" PRId64 " ns\n", count, nanoseconds);
  return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
}
