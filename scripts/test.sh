#!/usr/bin/env bash
# Sets up, builds and runs every test. GUI tests need a display: the whole
# run goes under Xvfb with a 1920x1080 screen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

BUILD_DIR="${HUB_BUILD_DIR:-build}"
# A test that fails is run once more and its first failure is still printed:
# a few of the real-window tests (a first click on a fresh question box, a
# product page's timing) now and then miss under a full parallel run, and a
# second try tells such a miss from a fault, which fails both times.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"
