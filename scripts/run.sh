#!/usr/bin/env bash
# Builds the system and runs tarnwickd on the built-in simulated chassis in the
# foreground, as the invoking user, with its state in ./state, the V drive
# mounted on ./V and the main device node at ./state/TARNWICK, until Ctrl-C
# (which unmounts both).  Extra arguments are passed to tarnwickd.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnwick-ccache}
# Paths below the checkout are hashed relative to it, so another clone of the
# same sources reuses the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Everything a user of the run needs: the daemon, the tarnwick tool, the
# library programs link, the Kernel C runner.
cmake --build build -j "$(nproc)" --target tarnwickd tarnwick_tool tw_library tarnwick kcrun
mkdir -p state
exec ./build/daemon/tarnwickd --state-dir state --vdrive V "$@"
