// The high-resolution clock: the platform's performance counter read as
// seconds.
//
// A reading is a double-precision number of seconds on the counter's own
// scale.  The origin is arbitrary and the scale is monotonic, so only the
// difference of two readings means anything.  The first call calibrates the
// clock (queries the counter's frequency once for the life of the process)
// before it reads the counter, so an interval that starts with the first
// call does not include the calibration.  Not safe for concurrent first
// calls.
#ifndef QUORVEL_CLOCK_H_
#define QUORVEL_CLOCK_H_

#include "platform.h"

// The current counter reading, in seconds.
double GetTimeSeconds();

// The counter's rate in ticks per microsecond, from its `frequency` in
// ticks per second.  The whole 64-bit frequency counts.
double TicksPerMicrosecond(LARGE_INTEGER frequency);

// A counter reading of `count` ticks at `tickRate` ticks per microsecond,
// in seconds.  The two 32-bit halves are converted separately, so the
// 64-bit count is never rounded to a double as one number.
double CountToSeconds(LARGE_INTEGER count, double tickRate);

#endif  // QUORVEL_CLOCK_H_
