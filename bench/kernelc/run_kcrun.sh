#!/usr/bin/env bash
# Whole-process runs of kcrun over the benchmark programs: prints the best of
# N runs (user + system CPU seconds and wall seconds) for each program.
# usage: run_kcrun.sh KCRUN [N]
set -euo pipefail
kcrun=$1 runs=${2:-5}
dir=$(cd "$(dirname "$0")/programs" && pwd)
printf "%-12s %10s %10s\n" program cpu_s wall_s
for prog in "$dir"/*.c; do
  best_cpu= best_wall=
  for ((i = 0; i < runs; i++)); do
    out=$( { /usr/bin/time -f "%U %S %e" "$kcrun" "$prog" >/dev/null; } 2>&1 | tail -n 1)
    read -r user sys wall <<<"$out"
    cpu=$(echo "$user + $sys" | bc)
    if [ -z "$best_cpu" ] || (( $(echo "$cpu < $best_cpu" | bc) )); then best_cpu=$cpu; fi
    if [ -z "$best_wall" ] || (( $(echo "$wall < $best_wall" | bc) )); then best_wall=$wall; fi
  done
  printf "%-12s %10s %10s\n" "$(basename "$prog" .c)" "$best_cpu" "$best_wall"
done
