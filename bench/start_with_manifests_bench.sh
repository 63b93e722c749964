#!/usr/bin/env bash
# A start of the Hub with 200 products recorded, one of them with a list of
# 200,000 placed files, against a start with none: the download manager's
# start work until done, then the record's rows as the library page reads
# them (in process, no window). Nothing was interrupted, so no journal names
# a product and no list of files should be read.
#
#   bash bench/start_with_manifests_bench.sh [RUNS]   (default 5, at least 3)
#
#   HUB_BENCH_DIR       work folder (default ./build/bench-work/start-manifests)
#   HUB_BENCH_PRODUCTS  products recorded (default 200)
#   HUB_BENCH_FILES     files in the long list (default 200000)
#
# The two starts alternate; medians are reported, and the difference
# (target: within 0.5 s).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

RUNS="${1:-5}"
[ "$RUNS" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }
PRODUCTS="${HUB_BENCH_PRODUCTS:-200}"
FILES="${HUB_BENCH_FILES:-200000}"

bash scripts/build.sh start_with_manifests_bench >/dev/null
BUILD_DIR="${HUB_BUILD_DIR:-build}"
BENCH_BIN="$ROOT/$BUILD_DIR/bench/start_with_manifests_bench"
WORK="${HUB_BENCH_DIR:-$ROOT/$BUILD_DIR/bench-work/start-manifests}"
rm -rf "$WORK"; mkdir -p "$WORK/none" "$WORK/many"
trap 'rm -rf "$WORK"' EXIT INT TERM

"$BENCH_BIN" "$WORK/none" prepare 0 0
"$BENCH_BIN" "$WORK/many" prepare "$PRODUCTS" "$FILES"
echo "the long list: $(du -h "$(find "$WORK/many" -name 'installed_manifest_p000.json')" | cut -f1)"

run() { "$BENCH_BIN" "$WORK/$1" start | awk '/^start_s/ {s=$2} /^rows/ {r=$2} END {print s, r}'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$WORK/results.txt"
for i in $(seq 1 "$RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then n=$(run none); m=$(run many); else m=$(run many); n=$(run none); fi
  echo "run $i: none(s rows)=$n many(s rows)=$m"
  echo "$n $m" >> "$WORK/results.txt"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$WORK/results.txt" "$PRODUCTS" "$FILES" "$load_before" "$load_after" <<'PY'
import statistics, sys
rows = [[float(v) for v in line.split()] for line in open(sys.argv[1])]
none, many = statistics.median(r[0] for r in rows), statistics.median(r[2] for r in rows)
shown = int(rows[0][3])
print()
print(f"| start | time | rows |")
print(f"|---|---|---|")
print(f"| no products recorded | {none:.3f} s | {int(rows[0][1])} |")
print(f"| {sys.argv[2]} products, one list of {int(sys.argv[3]):,} files | {many:.3f} s | {shown} |")
print(f"\ndifference: {many - none:.3f} s (target: within 0.5 s: {'met' if many - none <= 0.5 else 'NOT met'})")
print(f"(medians of {len(rows)} alternating runs; load average {sys.argv[4]} before, {sys.argv[5]} after)")
PY
