#!/usr/bin/env bash
# Idle processor time of the Hub on its library page beside a bare framework
# window, in one run on one display under openbox (see IdleCpuBench.cpp).
#
#   bash bench/idle_cpu_bench.sh [--seconds S] [--rounds R] [--hub PROGRAM] [--screenshot FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${HUB_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target idle_cpu_bench QuorvelleHub >/dev/null
BENCH="$(pwd)/$BUILD_DIR/bench/idle_cpu_bench"

# Folders of its own; no session bus, so the saved session is a file.
export QUORVELLE_FOLDERS_ROOT="$(mktemp -d)"
trap 'rm -rf "$QUORVELLE_FOLDERS_ROOT"' EXIT
export XDG_RUNTIME_DIR="$QUORVELLE_FOLDERS_ROOT/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

# The window manager first (the bench starts once it has announced itself),
# then the bench.
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  "$0" "$@"' "$BENCH" "$@"
