#!/usr/bin/env bash
# CPU of a product page out of sight: this window and the web-view helper
# with its processes, with no product page, then with one hidden page that
# keeps a core busy in a worker and prints on a timer, minute by minute
# (see HiddenPageCpuBench.cpp).
#
#   bash bench/hidden_page_cpu_bench.sh [minutes, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${HUB_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target hidden_page_cpu_bench quorvelle-webhelper >/dev/null
export QUORVELLE_WEBHELPER="$(pwd)/$BUILD_DIR/QuorvelleHub_artefacts/Release/quorvelle-webhelper"
export QUORVELLE_FOLDERS_ROOT="$(mktemp -d)"
trap 'rm -rf "$QUORVELLE_FOLDERS_ROOT"' EXIT
BENCH="$BUILD_DIR/bench/hidden_page_cpu_bench"
# WebKit's start-up warnings (no session bus, no GStreamer extras) are noise here.
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$BENCH" "$@" 2>/dev/null
else
  "$BENCH" "$@" 2>/dev/null
fi
