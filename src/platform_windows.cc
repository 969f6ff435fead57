// The platform layer on Windows.  The program calls the system's own
// QueryPerformanceFrequency, QueryPerformanceCounter and Sleep, declared by
// its SDK header (platform.h); this file only readies them.
#include "platform.h"

namespace {

// The first reading of the counter in a process runs code that no later
// one does: the pages on its way back are mapped on first use.  Paid inside
// the timed interval, that cost shows in a short run (`Quorvel 0` reads
// 0.000001 s in about one run of fifteen under Wine), so it is paid here,
// at start-up, before the interval starts.  It costs one counter read.
bool ReadyForTiming() {
  LARGE_INTEGER count;
  return QueryPerformanceCounter(&count) != 0;
}

[[maybe_unused]] const bool readyForTiming = ReadyForTiming();

}  // namespace
