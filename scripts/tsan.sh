#!/usr/bin/env bash
# Builds the tests labelled "concurrency" (threads run against each other:
# the platform's locks, DPCs and waits, the dispatch's open and service
# channel races, event files against interrupts, mapped windows, the bus
# arbitration) under ThreadSanitizer and runs them.  Only those targets are
# built, so the tree stays small.
#   scripts/tsan.sh [build directory]   (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
echo "== concurrency tests under ThreadSanitizer"
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON -DTARNWICK_BENCH=OFF \
  -DTARNWICK_DEBUG_INFO=lines -DTARNWICK_TEST_OPT=-O1 >/dev/null
mapfile -t targets < <(ctest --test-dir "$dir" -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: //p')
if [ "${#targets[@]}" -eq 0 ]; then
  echo "tsan: no test is labelled concurrency" >&2
  exit 1
fi
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
# A report (a data race, a lock order inversion) fails the test.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$dir" -j "$jobs" -L concurrency --output-on-failure
