#!/usr/bin/env bash
# A full sound-library update through the Hub's install pipeline (an
# installed library replaced by a newer version of the same shape: every
# file's bytes changed), and a fresh install of the same archive, against
# `bsdtar -xf` + `sync -f` of the same archive into a fresh folder on the
# same disk (the Hub's install ends flushed to disk; so does that).
#
#   bash bench/library_update_bench.sh [RUNS]        (default 3, at least 3)
#
#   HUB_BENCH_DIR    work folder (default ./build/bench-work/library-update;
#                    needs about 5 GiB free for the large case)
#   HUB_BENCH_CASES  the cases to run (default "1000 10000 50000 large"):
#                    a number is that many small files (4 KiB each, in
#                    folders of 100); "large" is 1 GiB in 16 containers
#
# Per case the three sides take turns, every run starts from fresh folders
# (for the update the Hub's older version is installed first, not timed) and
# medians are reported, all in this one run:
#   Hub update / (bsdtar -xf + sync -f)             (target <= 1.3)
#   Hub fresh install / (bsdtar -xf + sync -f)      (target <= 1.2)
#   5x the files: Hub update for 50,000 / 10,000    (target <= 5.5)
#   the older version gone / the update's time      (target <= 2)
#   the Hub's peak resident memory per case         (target < 40 MiB at 50,000)
# The update's time runs until the install returns: the new version placed,
# flushed to disk and recorded, and the older version's files deleted.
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

hub_run() {   # case [fresh] -> "update_s cleaned_s peak_rss_kib"
  local dir="$WORK/runs/hub"
  rm -rf "$dir"; mkdir -p "$dir"
  local out older="$WORK/archives/$1-older.zip"
  [ "${2:-}" = fresh ] && older=-
  out=$("$BENCH_BIN" "$dir" "$older" "$WORK/archives/$1-newer.zip")
  rm -rf "$dir"
  echo "$(echo "$out" | awk '/^update_seconds/ {u=$2} /^until_cleaned_seconds/ {c=$2} /^peak_rss_kib/ {r=$2} END {print u, c, r}')"
}

bsdtar_run() {   # case -> seconds
  local dir="$WORK/runs/bsdtar"
  rm -rf "$dir"; mkdir -p "$dir"
  local start end
  start=$(now)
  bsdtar -xf "$WORK/archives/$1-newer.zip" -C "$dir" && sync -f "$dir"
  end=$(now)
  rm -rf "$dir"
  echo "$end - $start" | bc -l
}

results="$WORK/results.txt"
: > "$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for c in $CASES; do
  for i in $(seq 1 "$RUNS"); do
    case $((i % 3)) in
      1) h=$(hub_run "$c"); f=$(hub_run "$c" fresh); b=$(bsdtar_run "$c") ;;
      2) b=$(bsdtar_run "$c"); h=$(hub_run "$c"); f=$(hub_run "$c" fresh) ;;
      0) f=$(hub_run "$c" fresh); b=$(bsdtar_run "$c"); h=$(hub_run "$c") ;;
    esac
    echo "$c run $i: hub update(s cleaned rss)=$h hub fresh(s cleaned rss)=$f bsdtar+sync=$b"
    echo "$c $h $f $b" >> "$results"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results" "$load_before" "$load_after" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    case, *values = line.split()
    rows.setdefault(case, []).append([float(v) for v in values])
med = lambda case, i: statistics.median(r[i] for r in rows[case])
ok = lambda met: "met" if met else "NOT met"
print()
print("| case | Hub update | Hub fresh install | bsdtar -xf + sync -f | update ratio (<= 1.3) | fresh ratio (<= 1.2) "
      "| older version gone after | gone / update (<= 2) | Hub peak memory |")
print("|---|---|---|---|---|---|---|---|---|")
for case in rows:
    hub, cleaned, rss, fresh, tar = med(case, 0), med(case, 1), med(case, 2), med(case, 3), med(case, 6)
    name = "1 GiB in 16 containers" if case == "large" else f"{int(case):,} small files"
    print(f"| {name} | {hub:.2f} s | {fresh:.2f} s | {tar:.2f} s | {hub / tar:.2f} {ok(hub / tar <= 1.3)} "
          f"| {fresh / tar:.2f} {ok(fresh / tar <= 1.2)} | {cleaned:.2f} s | {cleaned / hub:.2f} {ok(cleaned / hub <= 2)} "
          f"| {rss / 1024:.1f} MiB{'' if case != '50000' else ' ' + ok(rss / 1024 < 40)} |")
if "10000" in rows and "50000" in rows:
    scale = med("50000", 0) / med("10000", 0)
    tar_scale = med("50000", 6) / med("10000", 6)
    print(f"\n5x the files (50,000 / 10,000): Hub update {scale:.1f}x the time (target <= 5.5: {ok(scale <= 5.5)}); "
          f"bsdtar + sync {tar_scale:.1f}x")
print(f"(medians of {len(next(iter(rows.values())))} alternating runs per case; load average {sys.argv[2]} before, "
      f"{sys.argv[3]} after)")
PY
