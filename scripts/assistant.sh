#!/usr/bin/env bash
# Builds helmcraft and runs the assistant against the system that
# ./scripts/run.sh runs (state in ./state, the V drive on ./V): its service
# host in the background and its window program in the foreground; closing
# the window stops both.  Extra arguments go to the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnwick-ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target helmcraft msgdemo
settings=(--state-dir state --vdrive V)
./build/assistant/helmcraft --service "${settings[@]}" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT
./build/assistant/helmcraft "${settings[@]}" "$@"
