#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build tree for a bounded time each, on a
# copy of its seed corpus, as many at once as there are cores.
# usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd) seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)

run_one() {  # entry-file seconds root
  local exe corpus name work status=0
  IFS='|' read -r exe corpus <"$1"
  name=$(basename "$exe")
  work=$(mktemp -d)
  local dir
  IFS=',' read -ra dirs <<<"$corpus"
  for dir in "${dirs[@]}"; do
    if [ -d "$3/$dir" ]; then cp -r "$3/$dir/." "$work/"; fi
  done
  "$exe" -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="${exe}-" "$work" \
    >"${exe}.log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "-- $name FAILED"
    tail -n 60 "${exe}.log"
    return 1
  fi
  echo "-- $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "${exe}.log" | grep -o '[0-9]*$') runs in ${2}s, no finding"
}
export -f run_one

shopt -s nullglob
entries=("$build"/fuzzers/*.txt)
((${#entries[@]})) || exit 0
printf '%s\n' "${entries[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$seconds" "$root"
