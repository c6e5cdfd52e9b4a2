#!/usr/bin/env bash
# Builds everything and runs every test: a normal tree, a tree under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the fuzz targets for a
# bounded time.  Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/check-layers.py && ./scripts/check-generated.sh

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnwick-ccache}
# Paths below the checkout are hashed relative to it, so another clone of the
# same sources reuses the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# Depend mode: a miss takes the include list from the compiler's dependency
# output instead of running the preprocessor a second time.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# Line tables only: sanitizer and fuzzer reports keep file and line, and a
# cold build of the three trees takes much less time.
lean=(-DTARNWICK_DEBUG_INFO=lines)

echo "== build (checked, optimised)"
# Library code at -O2, the test bodies at -O1 (they compile a third faster).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TEST_OPT=-O1 "${lean[@]}" >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF "${lean[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

./scripts/tsan.sh build-tsan
echo "== fuzz targets (bounded)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_BENCH=OFF "${lean[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ninja -C build-fuzz -t targets all | grep "^fuzzers:" >/dev/null; then
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  ./scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
