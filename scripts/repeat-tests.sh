#!/usr/bin/env bash
# Runs the whole suite again and again on few cores, to show that no test's
# verdict depends on how its threads happen to be scheduled.
#
#   scripts/repeat-tests.sh [TWO_CORE_ROUNDS [ONE_CORE_ROUNDS]]   (default 20 10)
#
# Each round runs ctest in build/ and then in build-san/ (the trees
# scripts/test.sh configures; run it, or configure them the same way, first):
# the two-core rounds under `taskset -c 0,1` with `ctest -j2`, then the
# one-core rounds under `taskset -c 0` with `ctest -j1`.  Stops at the first
# failure and prints it (ctest's output of the failing test, and the round).
set -euo pipefail
cd "$(dirname "$0")/.."

two_core_rounds=${1:-20}
one_core_rounds=${2:-10}
trees=(build build-san)

for tree in "${trees[@]}"; do
  if [[ ! -f $tree/CTestTestfile.cmake ]]; then
    echo "repeat-tests: $tree/ is not configured; run scripts/test.sh first" >&2
    exit 2
  fi
done
# The trees must hold what the sources say (a no-op when they are current).
for tree in "${trees[@]}"; do
  cmake --build "$tree" -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
done

run_tree() {  # cpus jobs tree
  local cpus=$1 jobs=$2 tree=$3
  if [[ $tree == build-san ]]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      taskset -c "$cpus" ctest --test-dir "$tree" -j "$jobs" --output-on-failure
  else
    taskset -c "$cpus" ctest --test-dir "$tree" -j "$jobs" --output-on-failure
  fi
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT

rounds() {  # label cpus jobs count
  local label=$1 cpus=$2 jobs=$3 count=$4
  for ((round = 1; round <= count; ++round)); do
    for tree in "${trees[@]}"; do
      local start=$SECONDS
      if ! run_tree "$cpus" "$jobs" "$tree" >"$log" 2>&1; then
        cat "$log"
        echo "repeat-tests: FAILED in $tree/, $label round $round of $count" \
             "(taskset -c $cpus, ctest -j$jobs)" >&2
        exit 1
      fi
      echo "$label round $round/$count $tree/: $(grep -E 'tests passed' "$log")" \
           "($((SECONDS - start)) s)"
    done
  done
}

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . || echo ' (with uncommitted changes)')"
rounds "two-core" 0,1 2 "$two_core_rounds"
rounds "one-core" 0 1 "$one_core_rounds"
echo "== all rounds passed: $two_core_rounds on two cores, $one_core_rounds on one core, trees: ${trees[*]}"
