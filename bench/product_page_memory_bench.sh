#!/usr/bin/env bash
# Resident memory of the web-view helper and WebKit's processes with 1 and 5
# product pages open, and their idle CPU with a page shown and hidden.
#
#   bash bench/product_page_memory_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${HUB_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target product_page_memory_bench quorvelle-webhelper >/dev/null
export QUORVELLE_WEBHELPER="$(pwd)/$BUILD_DIR/QuorvelleHub_artefacts/Release/quorvelle-webhelper"
export QUORVELLE_FOLDERS_ROOT="$(mktemp -d)"
trap 'rm -rf "$QUORVELLE_FOLDERS_ROOT"' EXIT
run() { "$BUILD_DIR/bench/product_page_memory_bench" 2> >(grep -v -e WARNING -e WebVTT -e GStreamer -e '^$' >&2); }
if [ -z "${DISPLAY:-}" ]; then
  export -f run; export BUILD_DIR
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c run
else
  run
fi
