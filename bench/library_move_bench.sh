#!/usr/bin/env bash
# A sound-library move across file systems through DownloadManager, against
# `cp -a` of the same tree followed by `sync`, between the same two file
# systems (by default this disk and /dev/shm).
#
#   bash bench/library_move_bench.sh [RUNS]        (default 3, at least 3)
#
#   HUB_BENCH_DIR     work folder on the source disk (default
#                     ./build/bench-move-work; needs about 2.5 GiB free)
#   HUB_BENCH_TARGET  folder on the other file system (default /dev/shm;
#                     needs about 1.2 GiB free)
#   HUB_BENCH_MIB     size of the large library in MiB (default 1100)
#
# Every run starts from a fresh copy of the library on the source disk,
# flushed and then read once (both sides copy from the page cache); the two
# sides alternate and the medians are reported:
#   wall time, Hub move / (cp -a + sync)     (target <= 1.2)
#   the Hub's peak resident memory for the large and a 20 MiB library
#   (target: it does not grow with the library's size)
# The Hub's time runs to the move's completion: the copy with progress (each
# file hashed as it passes), the flush to disk, the journal and the commit;
# the old copy is deleted after that (the run checks it is gone).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

RUNS="${1:-3}"
[ "$RUNS" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }

bash scripts/build.sh >/dev/null

BUILD_DIR="${HUB_BUILD_DIR:-build}"
BENCH_BIN="$ROOT/$BUILD_DIR/bench/library_move_bench"
WORK="${HUB_BENCH_DIR:-$ROOT/$BUILD_DIR/bench-move-work}"
TARGET_BASE="${HUB_BENCH_TARGET:-/dev/shm}"
LARGE_MIB="${HUB_BENCH_MIB:-1100}"

[ "$(stat -c %d "$TARGET_BASE")" != "$(stat -c %d "$(dirname "$WORK")")" ] \
  || { echo "$TARGET_BASE is on the same file system as $WORK: the move would only rename" >&2; exit 2; }

TARGET="$TARGET_BASE/quorvelle-move-bench-$$"
cleanup() { rm -rf "$TARGET" "$WORK/runs"; }
trap cleanup EXIT INT TERM
mkdir -p "$WORK" "$TARGET"

# A library: a few large sample containers, many small files at some depth,
# hidden files, empty folders and links, and a small Sibelius folder. Made
# once per size and kept.
make_library() {
  local dir="$1" mib="$2"
  [ -f "$dir/.complete" ] && return
  rm -rf "$dir"
  python3 - "$dir" "$mib" <<'PY'
import os, sys
root, mib = sys.argv[1], int(sys.argv[2])
si = os.path.join(root, "SamplerInstruments")
rng = bytearray(os.urandom(1 << 20))
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(rng))
            f.write(rng[:n]); left -= n
            rng[0:8] = os.urandom(8)
small_total = 0
for i in range(400):                       # many small files
    size = 4096 + (i * 7919) % 60000
    write(os.path.join(si, f"Articulations/set{i % 20:02d}/art{i:03d}.xml"), size)
    small_total += size
large = mib * (1 << 20) - small_total
count = 24
for i in range(count):                     # the sample containers
    write(os.path.join(si, f"Instrument{i:02d}.spc"), large // count)
write(os.path.join(si, ".index"), 1234)
os.makedirs(os.path.join(si, "Empty", "Deeper"), exist_ok=True)
os.symlink("Instrument00.spc", os.path.join(si, "Default.spc"))
write(os.path.join(root, "Sibelius", "Plugins", "Quorvelle.plg"), 20000)
PY
  touch "$dir/.complete"
}

LARGE_SRC="$WORK/source-large"
SMALL_SRC="$WORK/source-small"
echo "preparing libraries (made once and kept)..."
make_library "$LARGE_SRC" "$LARGE_MIB"
make_library "$SMALL_SRC" 20
LARGE_BYTES=$(du -sb --apparent-size "$LARGE_SRC" | cut -f1)

now() { date +%s.%N; }

# A fresh library on the source disk, flushed, then read once.
fresh_library() {
  local src="$1" dir="$WORK/runs/library"
  rm -rf "$WORK/runs"; mkdir -p "$WORK/runs"
  cp -a "$src" "$dir"; rm -f "$dir/.complete"
  sync
  cat "$dir"/SamplerInstruments/*.spc > /dev/null
  echo "$dir"
}

# One Hub move; prints "total_s peak_rss_kib".
hub_run() {
  local src="$1" lib out
  lib=$(fresh_library "$src")
  rm -rf "$TARGET/hub"
  out=$(QUORVELLE_FOLDERS_ROOT="$WORK/runs/hub-root" "$BENCH_BIN" --from "$lib" --to "$TARGET/hub")
  echo "$out" | grep -q '^result="ok"' || { echo "Hub move failed: $out" >&2; exit 1; }
  [ ! -e "$lib/SamplerInstruments" ] || { echo "the old copy is still there" >&2; exit 1; }
  local t r
  t=$(echo "$out" | sed -E 's/.* total_s=([0-9.]+).*/\1/')
  r=$(echo "$out" | sed -E 's/.* peak_rss_kib=([0-9]+).*/\1/')
  rm -rf "$TARGET/hub"
  echo "$t $r"
}

# One cp -a + sync of the same tree; prints "cp_s total_s" (`sync` flushes
# every file system, so on a busy machine it also waits for others' data).
cp_run() {
  local lib start copied end
  lib=$(fresh_library "$LARGE_SRC")
  rm -rf "$TARGET/cp"; mkdir -p "$TARGET/cp"
  start=$(now)
  cp -a "$lib/SamplerInstruments" "$lib/Sibelius" "$TARGET/cp/"
  copied=$(now)
  sync
  end=$(now)
  rm -rf "$TARGET/cp"
  echo "$(echo "$copied - $start" | bc -l) $(echo "$end - $start" | bc -l)"
}

results="$WORK/results.txt"
: > "$results"
for i in $(seq 1 "$RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then
    h=$(hub_run "$LARGE_SRC"); c=$(cp_run)
  else
    c=$(cp_run); h=$(hub_run "$LARGE_SRC")
  fi
  echo "run $i: hub(total rss)=$h cp(alone +sync)=$c"
  echo "large $h $c" >> "$results"
done
for i in $(seq 1 "$RUNS"); do
  h=$(hub_run "$SMALL_SRC")
  echo "small run $i: hub(total rss)=$h"
  echo "small $h" >> "$results"
done

python3 - "$results" "$LARGE_BYTES" "$(stat -f -c %T "$(dirname "$WORK")")" "$(stat -f -c %T "$TARGET_BASE")" <<'PY'
import statistics, sys
path, large_bytes, from_fs, to_fs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
large, small = [], []
for line in open(path):
    parts = line.split()
    (large if parts[0] == "large" else small).append([float(x) for x in parts[1:]])
med = lambda rows, i: statistics.median(r[i] for r in rows)
hub_t, hub_rss, cp_alone, cp_t = med(large, 0), med(large, 1), med(large, 2), med(large, 3)
small_rss = med(small, 1)
mib = 1024 * 1024
ratio = hub_t / cp_t
print()
print(f"median of {len(large)} alternating runs, {large_bytes / mib:.0f} MiB library, {from_fs} -> {to_fs}")
print(f"  Hub move:   {hub_t:.2f} s ({large_bytes / mib / hub_t:.0f} MiB/s)")
print(f"  cp -a+sync: {cp_t:.2f} s ({large_bytes / mib / cp_t:.0f} MiB/s); cp -a alone {cp_alone:.2f} s")
print(f"  wall-time ratio Hub/(cp -a + sync): {ratio:.3f}  (target <= 1.2) " + ("met" if ratio <= 1.2 else "NOT met"))
print(f"  Hub peak RSS: large library {hub_rss / 1024:.1f} MiB, 20 MiB library {small_rss / 1024:.1f} MiB "
      f"(growth {(hub_rss - small_rss) / 1024:+.1f} MiB)")
print(f"  for comparison, Hub/(cp -a alone): {hub_t / cp_alone:.3f}")
PY
