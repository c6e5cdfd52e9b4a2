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

for chip in universe:universe2 tsi148:tsi148; do
  name=${chip%%:*}
  python3 driver/backends/common/tools/gen_field_table.py "$name" "$chips/${chip##*:}.tsv" "$out"
  compare "$out/${name}_fields.h" "driver/backends/$name/${name}_fields.h"
  compare "$out/${name}_field_table.cpp" "driver/backends/$name/${name}_field_table.cpp"
done

python3 sim/tools/gen_register_table.py universe "$chips/universe2.tsv" >"$out/universe_register_table.cpp"
compare "$out/universe_register_table.cpp" sim/universe/register_table.cpp
python3 sim/tools/gen_register_table.py tsi148 "$chips/tsi148.tsv" >"$out/tsi148_register_table.cpp"
compare "$out/tsi148_register_table.cpp" sim/tsi148/register_table.cpp

# The adapter's register map is part of the tree.
python3 sim/bit3/tools/gen_register_table.py sim/bit3/register_map.tsv >"$out/bit3_register_table.cpp"
compare "$out/bit3_register_table.cpp" sim/bit3/register_table.cpp
python3 driver/backends/bit3/tools/gen_field_table.py sim/bit3/register_map.tsv "$out"
compare "$out/bit3_fields.h" driver/backends/bit3/bit3_fields.h
compare "$out/bit3_field_table.cpp" driver/backends/bit3/bit3_field_table.cpp

[ "$status" -eq 0 ] && echo "check-generated: the generated tables match their generators"
exit "$status"
