#!/usr/bin/env bash
# Sets up, builds and runs every test. GUI tests need a display: the whole
# run goes under Xvfb with a 1920x1080 screen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

BUILD_DIR="${HUB_BUILD_DIR:-build}"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
