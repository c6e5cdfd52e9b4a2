#!/usr/bin/env bash
# Whole-process runs of kcrun over the benchmark programs: prints the best of
# N runs (user + system CPU seconds and wall seconds) for each program.
# usage: run_kcrun.sh KCRUN [N]
set -euo pipefail
kcrun=$1 runs=${2:-5}
dir=$(cd "$(dirname "$0")/programs" && pwd)
printf "%-12s %8s %8s\n" program cpu_s wall_s
for prog in "$dir"/*.c; do
  results=""
  for ((i = 0; i < runs; i++)); do
    results+=$( { /usr/bin/time -f "%U %S %e" "$kcrun" "$prog" >/dev/null; } 2>&1 | tail -n 1)$'\n'
  done
  awk -v name="$(basename "$prog" .c)" '
    NF == 3 { cpu = $1 + $2; if (n == 0 || cpu < bc) bc = cpu; if (n == 0 || $3 < bw) bw = $3; n++ }
    END { printf "%-12s %8.2f %8.2f\n", name, bc, bw }' <<<"$results"
done
