/* A stand-in for each program of a build that the benchmark runner starts,
 * for the runner's tests: it is whichever its name says (Quorvel,
 * reference_yield, null_call, yield_probe, clock_benchmark, spawn,
 * print_line; .exe or not), and prints what that program prints, with
 * figures the tests know, at once: a test that needs a whole run of the
 * runner then waits for the runner alone, not for a shell and the tools it
 * starts for every run.
 *
 *   Quorvel N     the report of N yields of 250 ns each (240 ns in one run
 *                 in ten, by its process id, so that a figure's runs are
 *                 not all alike), then the ten-second pause
 *   reference_yield N, null_call N
 *                 N yields of 245 ns, N calls of 100 ns
 *   yield_probe   1,000 yields, 990 of 200 ns and 10 that waited a slice
 *                 of 4 ms; its floor 20 ns
 *
 * Its environment changes its figures, for the tests that need others:
 *   STAND_IN_YIELD_NS   Quorvel's yield, and every yield of the probe's
 *                       (STAND_IN_SAMPLES of them, 1,000 by default)
 *   STAND_IN_CALL_NS    the null call
 *   SLOWER              a factor on Quorvel's yield and the probe's
 *   STAND_IN_LOG        a file each run adds a line to: its side (SIDE, or
 *                       ?), what it is (quorvel, reference, call, probe) and
 *                       its count; then, with STAND_IN_DRIFT, every figure
 *                       is (1 + STAND_IN_DRIFT * the lines in the file)
 *                       times itself: a machine that slows run by run
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *Name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int Is(const char *name, const char *program) {
  const size_t length = strlen(program);
  return strncmp(name, program, length) == 0 &&
         (name[length] == '\0' || strcmp(name + length, ".exe") == 0);
}

static long Count(int argc, char **argv) {
  return argc > 1 ? strtol(argv[1], NULL, 10) : 0;
}

static double Setting(const char *name, double otherwise) {
  const char *value = getenv(name);
  return value && *value ? strtod(value, NULL) : otherwise;
}

/* The run's line in STAND_IN_LOG, and the factor of the drift after it. */
static double Logged(const char *what, long count) {
  const char *path = getenv("STAND_IN_LOG");
  if (!path) return 1.0;
  FILE *log = fopen(path, "a+");
  if (!log) return 1.0;
  const char *side = getenv("SIDE");
  fprintf(log, "%s %s %ld\n", side ? side : "?", what, count);
  fflush(log);
  rewind(log);
  long lines = 0;
  for (int c = fgetc(log); c != EOF; c = fgetc(log)) lines += c == '\n';
  fclose(log);
  return 1.0 + Setting("STAND_IN_DRIFT", 0.0) * (double)lines;
}

static void Loop(const char *name, long mean_ns, long low, long high) {
  printf("loop %s\nsamples 1000\ntick_ns 1\nmean_ns %ld\n", name, mean_ns);
  printf("min_ns %ld\np50_ns %ld\np90_ns %ld\np99_ns %ld\n", low, low, low,
         low);
  printf("p99.9_ns %ld\np99.99_ns %ld\nmax_ns %ld\n", high, high, high);
  if (low == high) {
    printf("bucket %ld %ld 1000\n", low, high);
  } else {
    printf("bucket %ld %ld 990\nbucket %ld %ld 10\n", low, low, high, high);
  }
  printf("end\n");
}

/* The probe's two loops of `samples` yields that each took `ns`, and its
 * floor of 20 ns. */
static void Even(long ns, long samples) {
  const char *names[] = {"yield", "floor"};
  for (int k = 0; k < 2; ++k) {
    const long value = k == 0 ? ns : 20;
    printf("loop %s\nsamples %ld\ntick_ns 1\nmean_ns %ld\n", names[k], samples,
           value);
    printf("min_ns %ld\np50_ns %ld\np90_ns %ld\np99_ns %ld\n", value, value,
           value, value);
    printf("p99.9_ns %ld\np99.99_ns %ld\nmax_ns %ld\n", value, value, value);
    printf("bucket %ld %ld %ld\nend\n", value, value, samples);
  }
}

static int Quorvel(long count) {
  const double ns =
      Setting("STAND_IN_YIELD_NS", getpid() % 10 == 1 ? 240.0 : 250.0) *
      Setting("SLOWER", 1.0) * Logged("quorvel", count);
  const double seconds = (double)count * ns / 1e9;
  printf("This program did %ld reschedules in %f seconds or \n", count,
         seconds);
  printf("    %ld iterations/second\n", (long)(1e9 / ns));
  fflush(stdout);
  sleep(10);
  return 0;
}

int main(int argc, char **argv) {
  const char *name = Name(argv[0]);
  if (Is(name, "Quorvel")) return Quorvel(Count(argc, argv));
  const long count = Count(argc, argv);
  if (Is(name, "reference_yield")) {
    printf("%ld yields in %ld ns\n", count,
           (long)(245.0 * (double)count * Logged("reference", count)));
  } else if (Is(name, "null_call")) {
    printf("%ld calls in %ld ns\n", count,
           (long)((double)count * Setting("STAND_IN_CALL_NS", 100.0) *
                  Logged("call", count)));
  } else if (Is(name, "yield_probe")) {
    const double drift = Logged("probe", count);
    const double ns = Setting("STAND_IN_YIELD_NS", 0.0);
    if (ns > 0) {
      Even((long)(ns * Setting("SLOWER", 1.0) * drift),
           (long)Setting("STAND_IN_SAMPLES", 1000.0));
    } else {
      Loop("yield", 40198, 200, 4000000);
      Loop("floor", 20, 20, 20);
    }
  } else if (Is(name, "clock_benchmark")) {
    printf(
        "{\"benchmarks\": [{\"run_name\": \"BM_ClockGettime\", "
        "\"run_type\": \"iteration\", \"real_time\": 20.0}, "
        "{\"run_name\": \"BM_GetTimeSeconds\", \"run_type\": "
        "\"iteration\", \"real_time\": 39.0}]}\n");
  } else if (Is(name, "spawn")) {
    if (argc > 1 && strcmp(argv[1], "-l") == 0) {
      printf("0 1100000 1300\n");
    } else {
      printf("0 1000000 1328\n1 980000 1328\n");
    }
  } else if (Is(name, "print_line")) {
    printf("line\n");
  } else {
    fprintf(stderr, "stand_in: no program %s\n", name);
    return 127;
  }
  return 0;
}
