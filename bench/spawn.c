/* Starts programs one after another and reports, for each run, the wall
   time from fork to reaped exit and the peak resident memory.

   Usage: spawn RUNS PROGRAM...
   Runs each PROGRAM (no arguments, standard output to /dev/null) RUNS
   times, taking turns, and prints one line a run:
     <index of PROGRAM> <wall ns> <peak resident KiB>

   A child's peak resident figure starts from its parent's size at the fork,
   so this launcher is linked statically and allocates nothing: a larger
   parent (a Python interpreter, say) would hide the child's own figure. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char *argv[]) {
  if (argc < 3) {
    (void)fputs("usage: spawn RUNS PROGRAM...\n", stderr);
    return 2;
  }
  const long runs = strtol(argv[1], NULL, 10);
  const int programs = argc - 2;
  for (long run = 0; run < runs; ++run) {
    for (int k = 0; k < programs; ++k) {
      /* Alternate which program goes first. */
      const int which = run % 2 == 0 ? k : programs - 1 - k;
      char *const child_argv[] = {argv[2 + which], NULL};
      const long long start = now_ns();
      const pid_t pid = fork();
      if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull < 0 || dup2(devnull, 1) < 0) _exit(126);
        execv(child_argv[0], child_argv);
        _exit(127);
      }
      if (pid < 0) {
        perror("spawn: fork");
        return 1;
      }
      int status;
      struct rusage usage;
      if (wait4(pid, &status, 0, &usage) < 0) {
        perror("spawn: wait4");
        return 1;
      }
      const long long wall = now_ns() - start;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        (void)fprintf(stderr, "spawn: %s failed\n", child_argv[0]);
        return 1;
      }
      printf("%d %lld %ld\n", which, wall, usage.ru_maxrss);
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
