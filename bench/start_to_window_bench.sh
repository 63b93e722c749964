#!/usr/bin/env bash
# The Hub's start until its window shows, after an update of a large sound
# library that a kill cut short once everything was placed, against a start
# of the same Hub on the same folders with nothing to finish.
#
#   bash bench/start_to_window_bench.sh [RUNS]        (default 3, at least 3)
#
#   HUB_BENCH_DIR     work folder (default ./build/bench-start-work; needs
#                     the library's size free, plus a little)
#   HUB_BENCH_GIB     size of the new library version in GiB (default 20)
#   HUB_BENCH_BEFORE  another build of the Hub to start the same way after
#                     the same interrupted update (say, one that recovers
#                     before its window): reported beside, not in the ratio
#
# The library: 20 sample containers of 1 GiB (zeros, deflated in the
# archive; extracted as real data, no holes) and a few small files. The
# installed version has the same names at a few bytes each, so the disk holds
# one large copy. Each run with an interrupted update makes it afresh: the
# new version installed through the Hub's pipeline and killed (SIGKILL) at
# the step "recording", then `sync`. The two kinds of start alternate and
# the medians are reported:
#   window: the Hub started until its main window is mapped (an X server of
#           its own, no window manager)     target: within 1 s of the start
#           with nothing to finish
#   settled: until the interrupted update's journal is gone (the recovery,
#           which goes on behind the window)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

RUNS="${1:-3}"
[ "$RUNS" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }

bash scripts/build.sh >/dev/null

BUILD_DIR="${HUB_BUILD_DIR:-build}"
BENCH_BIN="$ROOT/$BUILD_DIR/bench/start_to_window_bench"
WORK="${HUB_BENCH_DIR:-$ROOT/$BUILD_DIR/bench-start-work}"
GIB="${HUB_BENCH_GIB:-20}"
BEFORE="${HUB_BENCH_BEFORE:-}"

mkdir -p "$WORK"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WORK/root"
}
trap cleanup EXIT INT TERM

# The archives, made once per size and kept.
make_archive() {
  local out="$1" container_bytes="$2"
  [ -f "$out" ] && return
  python3 - "$out.part" "$GIB" "$container_bytes" <<'PY'
import sys, zipfile
out, gib, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
zeros = bytes(1 << 20)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, allowZip64=True, compresslevel=1) as zf:
    for n in range(gib):
        info = zipfile.ZipInfo(f"Tallowmere Sound Library/SamplerInstruments/Large {n:02d}.spc",
                               date_time=(2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with zf.open(info, "w", force_zip64=True) as entry:
            left = size
            while left > 0:
                entry.write(zeros[:min(left, len(zeros))])
                left -= min(left, len(zeros))
    zf.writestr("Tallowmere Sound Library/SamplerInstruments/Instruments.json", '{"library": "Tallowmere"}\n')
    zf.writestr("Read Me.txt", "Tallowmere Sound Library\n")
PY
  mv "$out.part" "$out"
}
echo "preparing archives (made once and kept)..."
OLDER="$WORK/library-older-$GIB.zip"
NEWER="$WORK/library-newer-${GIB}gib.zip"
make_archive "$OLDER" 16
make_archive "$NEWER" $((1 << 30))

# An X server of its own.
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUMBER=$n; break; }
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$DISPLAY_NUMBER"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.1; done

export QUORVELLE_FOLDERS_ROOT="$WORK/root"
rm -rf "$QUORVELLE_FOLDERS_ROOT"
mkdir -p "$QUORVELLE_FOLDERS_ROOT"
"$BENCH_BIN" --install "$OLDER" --version 1.0.0 | grep -q 'result="ok"' || { echo "the older version did not install" >&2; exit 1; }

interrupt_update() {
  local out code=0
  out=$("$BENCH_BIN" --install "$NEWER" --version 2.0.0 --kill-at recording) || code=$?
  [ "$code" -eq 137 ] || { echo "the update was not killed at its step (exit $code): $out" >&2; exit 1; }
  [ -n "$(ls "$QUORVELLE_FOLDERS_ROOT"/Home/AppData/Roaming/Quorvelle/install_journal_006.json 2>/dev/null)" ] \
    || { echo "no journal left by the killed update" >&2; exit 1; }
  sync
}

# One start; prints "window_s settled_s quit_s".
start_run() {
  local out
  sync
  out=$("$BENCH_BIN" --start "$@")
  echo "$out" | grep -q '^window_s=' || { echo "start failed: $out" >&2; exit 1; }
  echo "$out" | sed -E 's/window_s=([0-9.e-]+) settled_s=([0-9.e-]+) quit_s=([0-9.e-]+).*/\1 \2 \3/'
}

results="$WORK/results.txt"
: > "$results"
for i in $(seq 1 "$RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then
    interrupt_update; w=$(start_run); p=$(start_run)
  else
    p=$(start_run); interrupt_update; w=$(start_run)
  fi
  echo "run $i: after an interrupted update (window settled quit)=$w  nothing to finish=$p"
  echo "with $w" >> "$results"
  echo "plain $p" >> "$results"
  if [ -n "$BEFORE" ]; then
    interrupt_update; b=$(start_run --program "$BEFORE")
    echo "run $i: other build after an interrupted update=$b"
    echo "before $b" >> "$results"
  fi
done

python3 - "$results" "$GIB" <<'PY'
import statistics, sys
path, gib = sys.argv[1], sys.argv[2]
rows = {}
for line in open(path):
    kind, *values = line.split()
    rows.setdefault(kind, []).append([float(v) for v in values])
med = lambda kind, i: statistics.median(r[i] for r in rows[kind])
window, plain = med("with", 0), med("plain", 0)
print()
print(f"median of {len(rows['with'])} alternating runs, {gib} GiB library update killed once everything was placed")
print(f"  window, nothing to finish:          {plain:.2f} s")
print(f"  window, after the interrupted update: {window:.2f} s  ({window - plain:+.2f} s; target within 1 s) "
      + ("met" if window - plain <= 1.0 else "NOT met"))
print(f"  recovery done (journal gone):       {med('with', 1):.2f} s after the start; quitting then took {med('with', 2):.2f} s")
if "before" in rows:
    print(f"  other build, after the interrupted update: window {med('before', 0):.2f} s, recovery done {med('before', 1):.2f} s")
PY
