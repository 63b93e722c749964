#!/usr/bin/env bash
# Configures and builds in ./build (Release, ccache when present): everything
# (the Hub, its tests, the local web service and the benchmarks), or only the
# targets given.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# ccache hits across work trees and build folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}"
export CCACHE_NOHASHDIR=true

BUILD_DIR="${HUB_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs (a shared machine).
cmake --build "$BUILD_DIR" -- -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
