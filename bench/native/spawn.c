/* Starts programs one after another and reports, for each run, the wall
   time from fork to reaped exit and the peak resident memory.

   Usage: spawn RUNS PROGRAM...
   Runs each PROGRAM (no arguments, standard output to /dev/null) RUNS
   times, taking turns, and prints one line a run:
     <index of PROGRAM> <wall ns> <peak resident KiB>

   Usage: spawn -l LINES RUNS PROGRAM [ARGUMENT...]
   Runs the one PROGRAM with its ARGUMENTs RUNS times, reading its standard
   output from a pipe; a run's time ends when LINES lines have arrived,
   after which the program is killed.  Same output, index 0.  This times a
   program that pauses after its output, from its start to that output.

   A child's peak resident figure starts from its parent's size at the fork,
   so this launcher is linked statically and allocates nothing: a larger
   parent (a Python interpreter, say) would hide the child's own figure. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Reads from `fd` until `lines` newlines have come; 0 on success. */
static int read_lines(int fd, long lines) {
  char buffer[256];
  while (lines > 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return -1;
    for (ssize_t i = 0; i < got; ++i) lines -= buffer[i] == '\n';
  }
  return 0;
}

/* One run of argv[0] with its arguments: standard output to /dev/null and
   the time to its exit, or with `lines` > 0 to a pipe and the time to that
   many lines.  Prints the run's line; 0 on success. */
static int run_once(int which, char *const argv[], long lines) {
  int out[2] = {-1, -1};
  if (lines > 0 && pipe(out) < 0) {
    perror("spawn: pipe");
    return -1;
  }
  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    const int target = lines > 0 ? out[1] : open("/dev/null", O_WRONLY);
    if (target < 0 || dup2(target, 1) < 0) _exit(126);
    if (lines > 0) close(out[0]);
    execv(argv[0], argv);
    _exit(127);
  }
  if (pid < 0) {
    perror("spawn: fork");
    return -1;
  }
  long long wall = 0;
  int failed = 0;
  if (lines > 0) {
    close(out[1]);
    failed = read_lines(out[0], lines);
    wall = now_ns() - start;
    kill(pid, SIGKILL);
    close(out[0]);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("spawn: wait4");
    return -1;
  }
  if (lines == 0) {
    wall = now_ns() - start;
    failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  if (failed) {
    (void)fprintf(stderr, "spawn: %s failed\n", argv[0]);
    return -1;
  }
  printf("%d %lld %ld\n", which, wall, usage.ru_maxrss);
  return 0;
}

int main(int argc, char *argv[]) {
  long lines = 0;
  if (argc > 2 && strcmp(argv[1], "-l") == 0) {
    lines = strtol(argv[2], NULL, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc < 3 || lines < 0) {
    (void)fputs(
        "usage: spawn RUNS PROGRAM...\n"
        "       spawn -l LINES RUNS PROGRAM [ARGUMENT...]\n",
        stderr);
    return 2;
  }
  const long runs = strtol(argv[1], NULL, 10);
  const int programs = lines > 0 ? 1 : argc - 2;
  for (long run = 0; run < runs; ++run) {
    for (int k = 0; k < programs; ++k) {
      /* Alternate which program goes first. */
      const int which = run % 2 == 0 ? k : programs - 1 - k;
      char *const alone[] = {argv[2 + which], NULL};
      if (run_once(which, lines > 0 ? argv + 2 : alone, lines) != 0) return 1;
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
