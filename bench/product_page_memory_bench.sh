#!/usr/bin/env bash
# Resident and proportional memory of the web-view helper and WebKit's
# processes with 1, 5 and 15 product pages open, the number of web processes,
# and their idle CPU with a page shown and hidden.
#
#   bash bench/product_page_memory_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${HUB_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target product_page_memory_bench quorvelle-webhelper >/dev/null
export QUORVELLE_WEBHELPER="$(pwd)/$BUILD_DIR/QuorvelleHub_artefacts/Release/quorvelle-webhelper"
export QUORVELLE_FOLDERS_ROOT="$(mktemp -d)"
trap 'rm -rf "$QUORVELLE_FOLDERS_ROOT"' EXIT
BENCH="$BUILD_DIR/bench/product_page_memory_bench"
# WebKit's start-up warnings (no session bus, no GStreamer extras) are noise here.
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$BENCH" 2>/dev/null
else
  "$BENCH" 2>/dev/null
fi
