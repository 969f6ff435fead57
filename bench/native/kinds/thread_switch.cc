// Two threads of one process, each yielding in turn: the switch's pair
// without the change of address space.  Usage: thread_switch COUNT
//
// Both threads wait for each other, then each yields COUNT times.  It
// reports each thread's loop, from its start to its end on the monotonic
// clock, and then pauses ten seconds with both threads alive, as Quorvel
// does, so that the runner reads the kernel's account of both before it
// ends the process.  The runner pins the process to one CPU; its threads
// inherit the pin.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct Loop {
  std::int64_t start_ns;
  std::int64_t end_ns;
};

std::atomic<int> arrived{0};
std::atomic<int> finished{0};

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One thread's part: there before the other starts its loop, its loop
// timed, and then alive until the process is ended (the other thread) or
// has reported (the main thread).
void Yield(long count, Loop* loop) {
  arrived.fetch_add(1);
  while (arrived.load() < 2) {
    sched_yield();
  }
  loop->start_ns = NowNs();
  for (long i = 0; i < count; ++i) {
    sched_yield();
  }
  loop->end_ns = NowNs();
  finished.fetch_add(1);
}

void YieldAndStay(long count, Loop* loop) {
  Yield(count, loop);
  sleep(10);
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  errno = 0;
  const long count = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || end == argv[1] || *end != '\0' || errno != 0 || count < 0) {
    std::fprintf(stderr, "usage: thread_switch COUNT\n");
    return 2;
  }
  Loop loops[2] = {};
  std::thread other(YieldAndStay, count, &loops[1]);
  other.detach();
  Yield(count, &loops[0]);
  while (finished.load() < 2) {
    sched_yield();
  }
  for (int k = 0; k < 2; ++k) {
    std::printf("thread %d from %lld to %lld ns\n", k,
                static_cast<long long>(loops[k].start_ns),
                static_cast<long long>(loops[k].end_ns));
  }
  std::fflush(stdout);
  sleep(10);
  return 0;
}
