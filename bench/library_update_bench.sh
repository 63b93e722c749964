#!/usr/bin/env bash
# A full sound-library update through the Hub's install pipeline (an
# installed library replaced by a newer version of the same shape: every
# file's bytes changed), against `bsdtar -xf` of the same archive into a
# fresh folder on the same disk.
#
#   bash bench/library_update_bench.sh [RUNS]        (default 3, at least 3)
#
#   HUB_BENCH_DIR    work folder (default ./build/bench-work/library-update;
#                    needs about 5 GiB free for the large case)
#   HUB_BENCH_CASES  the cases to run (default "1000 10000 50000 large"):
#                    a number is that many small files (4 KiB each, in
#                    folders of 100); "large" is 1 GiB in 16 containers
#
# Per case the two sides alternate, every run starts from fresh folders (the
# Hub's older version is installed first, not timed) and medians are
# reported:
#   Hub update / bsdtar -xf                         (target <= 1.5)
#   10x the files: Hub time for 10,000 / for 1,000  (target <= 12)
#   the Hub's peak resident memory per case        (target: flat)
# The Hub's time runs until the install returns: the new version placed,
# flushed to disk and recorded, and the older version's files out of sight;
# those are deleted afterwards on a thread of their own, and the time until
# that is done is reported too.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

RUNS="${1:-3}"
[ "$RUNS" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }
CASES="${HUB_BENCH_CASES:-1000 10000 50000 large}"

command -v bsdtar >/dev/null || { echo "bsdtar is missing (package libarchive-tools; scripts/setup.sh installs it)" >&2; exit 1; }
bash scripts/build.sh library_update_bench >/dev/null

BUILD_DIR="${HUB_BUILD_DIR:-build}"
BENCH_BIN="$ROOT/$BUILD_DIR/bench/library_update_bench"
WORK="${HUB_BENCH_DIR:-$ROOT/$BUILD_DIR/bench-work/library-update}"
mkdir -p "$WORK/archives"
trap 'rm -rf "$WORK/runs"' EXIT INT TERM

# The archives: made once per case by Python's zipfile, kept in the work folder.
make_archive() {   # case variant out
  python3 - "$@" <<'PY'
import os, random, sys, zipfile
case, variant, out = sys.argv[1:]
when = (2024, 3, 5, 14, 30, 0)
with zipfile.ZipFile(out + ".part", "w", allowZip64=True) as zf:
    if case == "large":
        rng = random.Random(variant)
        block = rng.randbytes(1 << 20)
        for n in range(16):
            info = zipfile.ZipInfo("Tallowmere Library/SamplerInstruments/Large %02d.spc" % n, date_time=when)
            info.compress_type = zipfile.ZIP_STORED
            with zf.open(info, "w", force_zip64=True) as f:
                for k in range(64):
                    f.write(block[k:] + block[:k] + variant.encode())
    else:
        for i in range(int(case)):
            info = zipfile.ZipInfo("Tallowmere Library/SamplerInstruments/Bank %d/Sample %d.spc" % (i // 100, i), date_time=when)
            info.compress_type = zipfile.ZIP_STORED
            zf.writestr(info, (("%s %d " % (variant, i)).encode() * 512)[:4096])
os.rename(out + ".part", out)
PY
}

for c in $CASES; do
  for v in older newer; do
    [ -f "$WORK/archives/$c-$v.zip" ] || { echo "making the $c archive ($v)..."; make_archive "$c" "$v" "$WORK/archives/$c-$v.zip"; }
  done
  cat "$WORK/archives/$c-newer.zip" "$WORK/archives/$c-older.zip" > /dev/null   # in the page cache for both sides
done

now() { date +%s.%N; }

hub_run() {   # case -> "update_s cleaned_s peak_rss_kib"
  local dir="$WORK/runs/hub"
  rm -rf "$dir"; mkdir -p "$dir"
  local out
  out=$("$BENCH_BIN" "$dir" "$WORK/archives/$1-older.zip" "$WORK/archives/$1-newer.zip")
  rm -rf "$dir"
  echo "$(echo "$out" | awk '/^update_seconds/ {u=$2} /^until_cleaned_seconds/ {c=$2} /^peak_rss_kib/ {r=$2} END {print u, c, r}')"
}

bsdtar_run() {   # case -> seconds
  local dir="$WORK/runs/bsdtar"
  rm -rf "$dir"; mkdir -p "$dir"
  local start end
  start=$(now)
  bsdtar -xf "$WORK/archives/$1-newer.zip" -C "$dir"
  end=$(now)
  rm -rf "$dir"
  echo "$end - $start" | bc -l
}

results="$WORK/results.txt"
: > "$results"
for c in $CASES; do
  for i in $(seq 1 "$RUNS"); do
    if [ $((i % 2)) -eq 1 ]; then h=$(hub_run "$c"); b=$(bsdtar_run "$c"); else b=$(bsdtar_run "$c"); h=$(hub_run "$c"); fi
    echo "$c run $i: hub(update cleaned rss)=$h bsdtar=$b"
    echo "$c $h $b" >> "$results"
  done
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    case, *values = line.split()
    rows.setdefault(case, []).append([float(v) for v in values])
med = lambda case, i: statistics.median(r[i] for r in rows[case])
print()
print("| case | Hub update | bsdtar -xf | ratio (target <= 1.5) | old version deleted after | Hub peak memory |")
print("|---|---|---|---|---|---|")
for case in rows:
    hub, cleaned, rss, tar = med(case, 0), med(case, 1), med(case, 2), med(case, 3)
    name = "1 GiB in 16 containers" if case == "large" else f"{int(case):,} small files"
    ratio = hub / tar
    print(f"| {name} | {hub:.2f} s | {tar:.2f} s | {ratio:.2f} {'met' if ratio <= 1.5 else 'NOT met'} | "
          f"{cleaned:.2f} s | {rss / 1024:.1f} MiB |")
if "1000" in rows and "10000" in rows:
    scale = med("10000", 0) / med("1000", 0)
    print(f"\n10x the files (10,000 / 1,000): {scale:.1f}x the time (target <= 12) {'met' if scale <= 12 else 'NOT met'}")
if "10000" in rows and "50000" in rows:
    print(f"5x the files (50,000 / 10,000): {med('50000', 0) / med('10000', 0):.1f}x the time")
print(f"(medians of {len(next(iter(rows.values())))} alternating runs per case)")
PY
