#!/usr/bin/env bash
# Builds everything and runs every test: the tree checks, a checked
# optimised tree (its tests, the README's session, the Debian packages built,
# checked and run), one clang tree under AddressSanitizer +
# UndefinedBehaviorSanitizer with the fuzz targets' coverage hooks (its tests,
# then every fuzz target for a bounded time), and the concurrency tests under
# ThreadSanitizer.  Exits non-zero on the first failure.  Each step is one
# line below; it prints its name and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnwick-ccache}
# Paths below the checkout are hashed relative to it, so another clone of the
# same sources reuses the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# Depend mode: a miss takes the include list from the compiler's dependency
# output instead of running the preprocessor a second time.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}

step() {  # name command...
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "-- $name: $((SECONDS - start)) s"
}
# Line tables only: reports keep file and line, and a cold build takes much
# less time.
configure() { cmake -S . -B "$1" -G Ninja -DTARNWICK_DEBUG_INFO=lines "${@:2}" >/dev/null; }
build() { cmake --build "$1" -j "$jobs"; }
tests() { ctest --test-dir "$1" -j "$jobs" --output-on-failure; }
sanitized_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 tests "$1"
}

step "layer order" ./scripts/check-layers.py
step "generated tables" ./scripts/check-generated.sh
step "source layout" ./scripts/check-format.sh
# Library code at -O2, the test bodies at -O1 (they compile a third faster);
# installed under /usr, as the packages are.
step "configure build/" configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TEST_OPT=-O1 -DCMAKE_INSTALL_PREFIX=/usr
step "build build/" build build
step "tests in build/" tests build
step "Debian packages from build/" ./scripts/check_packages.sh build
step "configure build-san/" configure build-san -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_FUZZ=ON \
  -DTARNWICK_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
step "build build-san/" build build-san
step "tests under sanitizers" sanitized_tests build-san
step "fuzz targets (bounded)" ./scripts/fuzz.sh build-san "${FUZZ_SECONDS:-20}"
step "concurrency tests under ThreadSanitizer" ./scripts/tsan.sh build-tsan
echo "== all tests passed"
