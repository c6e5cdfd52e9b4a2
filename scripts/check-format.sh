#!/usr/bin/env bash
# Checks that the C and C++ sources follow .clang-format; with --fix,
# rewrites them in place.  Without file arguments: every tracked source
# except the generated tables (their generators own their layout).
#   scripts/check-format.sh [--fix] [file...]
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi
# The layout changes between clang-format releases; the tree follows 14.
tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "check-format: clang-format not found" >&2
  exit 2
fi

generated='^(driver/backends/(universe|tsi148|bit3)/(universe|tsi148|bit3)_field(s\.h|_table\.cpp)|sim/(universe|tsi148|bit3)/register_table\.cpp)$'
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cpp' | grep -Ev "$generated")
fi

if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$tool" -i
  exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$tool" --dry-run 2>&1 \
        | grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "check-format: these files differ from .clang-format (scripts/check-format.sh --fix rewrites them):" >&2
  echo "$bad" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
