// The null system call: syscall(SYS_getppid) N times between two reads of
// the monotonic clock, and nothing else.  getppid() enters the kernel,
// reads one field of the process and returns: the way into the kernel and
// back out, with next to no work between.  It is made through syscall()
// so that no C library can answer it from a cache, as some once did
// getpid(); the clock is read through the vDSO, in user space.
//
// Usage: null_call <count>
// Prints: <count> calls in <nanoseconds> ns
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    static_cast<void>(fputs("usage: null_call <count>\n", stderr));
    return 2;
  }
  const long count = strtol(argv[1], nullptr, 10);
  timespec start;
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < count; ++i) syscall(SYS_getppid);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const int64_t nanoseconds =
      (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000000 +
      (end.tv_nsec - start.tv_nsec);
  printf("%ld calls in %" PRId64 " ns\n", count, nanoseconds);
  return fflush(stdout) == 0 ? 0 : 1;
}
