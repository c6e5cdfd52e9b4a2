#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build tree for a bounded time each, on a
# copy of its seed corpus.  usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1 seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
for entry in "$build"/fuzzers/*.txt; do
  IFS='|' read -r exe corpus <"$entry"
  name=$(basename "$exe")
  work=$(mktemp -d)
  if [ -n "$corpus" ] && [ -d "$root/$corpus" ]; then cp -r "$root/$corpus/." "$work/"; fi
  echo "-- fuzzing $name for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" \
      >"$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log"
    rm -rf "$work"
    exit 1
  fi
  rm -rf "$work"
done
