#!/usr/bin/env bash
# Fails when a generated register table no longer matches what its generator
# writes from the chip register maps: the tables are checked in so that the
# build needs no Python, and this keeps them honest.
#   scripts/check-generated.sh [chip map directory]   (default ../shared/chips)
set -euo pipefail
cd "$(dirname "$0")/.."
chips=${1:-${TARNWICK_SHARED_DIR:-../shared}/chips}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0

compare() {  # compare <generated file> <checked-in file>
  if ! diff -u "$2" "$1" >"$out/diff"; then
    echo "check-generated: $2 differs from what its generator writes:" >&2
    head -40 "$out/diff" >&2
    status=1
  fi
}

python3 driver/backends/universe/tools/gen_field_table.py "$chips/universe2.tsv" "$out"
compare "$out/universe_fields.h" driver/backends/universe/universe_fields.h
compare "$out/universe_field_table.cpp" driver/backends/universe/universe_field_table.cpp

python3 sim/universe/tools/gen_register_table.py "$chips/universe2.tsv" >"$out/register_table.cpp"
compare "$out/register_table.cpp" sim/universe/register_table.cpp

# The adapter's register map is part of the tree.
python3 sim/bit3/tools/gen_register_table.py sim/bit3/register_map.tsv >"$out/bit3_register_table.cpp"
compare "$out/bit3_register_table.cpp" sim/bit3/register_table.cpp
python3 driver/backends/bit3/tools/gen_field_table.py sim/bit3/register_map.tsv "$out"
compare "$out/bit3_fields.h" driver/backends/bit3/bit3_fields.h
compare "$out/bit3_field_table.cpp" driver/backends/bit3/bit3_field_table.cpp

[ "$status" -eq 0 ] && echo "check-generated: the generated tables match their generators"
exit "$status"
