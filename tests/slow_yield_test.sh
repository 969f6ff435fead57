#!/bin/sh
# The slowing library makes each yield at least as much slower as it says,
# from a microsecond up: ten yields of the reference loop, each 2 ms
# slower, take 20 ms at least, however busy the machine.
# Usage: slow_yield_test.sh LIBRARY REFERENCE_YIELD
set -eu
# Under AddressSanitizer a preloaded library comes before its runtime, which
# it refuses unless told that the order does not matter: this library
# stands in for sched_yield() alone, nothing the sanitizer watches.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
export ASAN_OPTIONS
out=$(LD_PRELOAD="$1" SLOW_YIELD_NS=2000000 "$2" 10)
ns=${out##* in }
ns=${ns% ns}
if [ "$ns" -lt 20000000 ]; then
  echo "ten yields 2 ms slower each took $ns ns: $out" >&2
  exit 1
fi
echo "$out"
