#!/usr/bin/env bash
# Download + install of a sound-library archive through DownloadManager,
# against `curl -o` followed by `unzip -q` of the same archive into a fresh
# folder, both served by the local web service and written to the same disk.
#
#   bash bench/download_install_bench.sh [RUNS]        (default 3, at least 3)
#
#   HUB_BENCH_DIR    work folder (default ./build/bench-work; needs about
#                    4 GiB free for the large archive)
#   HUB_BENCH_LARGE  layout of the large archive (default soundlibrary-large,
#                    over 1 GiB)
#   HUB_BENCH_SMALL  layout of the smaller archive for the memory comparison
#                    (default soundlibrary-full)
#
# The two sides alternate, every run starts from empty folders, and the
# medians are reported:
#   download throughput, Hub / curl        (target >= 0.95)
#   download + install wall time, Hub / (curl + unzip)   (target <= 1.3)
#   the Hub's peak resident memory for the large and the small archive
#   (target: it does not grow with the archive's size)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

RUNS="${1:-3}"
[ "$RUNS" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }

bash scripts/build.sh >/dev/null

BUILD_DIR="${HUB_BUILD_DIR:-build}"
BENCH_BIN="$ROOT/$BUILD_DIR/bench/download_install_bench"
SERVICE_BIN="$ROOT/$BUILD_DIR/tools/quorvelle-webservice"
WORK="${HUB_BENCH_DIR:-$ROOT/$BUILD_DIR/bench-work}"
LARGE="${HUB_BENCH_LARGE:-soundlibrary-large}"
SMALL="${HUB_BENCH_SMALL:-soundlibrary-full}"

rm -rf "$WORK"
mkdir -p "$WORK"

service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$WORK/runs"
}
trap cleanup EXIT INT TERM

# The demo data with two extra file routes for the bench archives.
DATA="$WORK/data"
cp -r "$ROOT/tools/demo" "$DATA"
python3 - "$DATA/downloads.json" "$LARGE" "$SMALL" <<'PY'
import json, sys
path, large, small = sys.argv[1:]
with open(path) as f:
    data = json.load(f)
data.setdefault("files", {})
data["files"]["bench-large.zip"] = large
data["files"]["bench-small.zip"] = small
with open(path, "w") as f:
    json.dump(data, f, indent=2)
PY

port_file="$WORK/port"
"$SERVICE_BIN" --port 0 --port-file "$port_file" --data "$DATA" --quiet &
service_pid=$!
for _ in $(seq 1 200); do [ -s "$port_file" ] && break; sleep 0.05; done
[ -s "$port_file" ] || { echo "the web service did not start" >&2; exit 1; }
ORIGIN="http://127.0.0.1:$(cat "$port_file")"
export QUORVELLE_API_ORIGIN="$ORIGIN"

# The first request makes the archive (once, cached) and warms the page
# cache, so neither side pays for it.
echo "preparing archives (the large one is made once and cached)..."
for name in bench-large.zip bench-small.zip; do
  curl -sS -f -o /dev/null "$ORIGIN/files/$name"
done
LARGE_BYTES=$(curl -sS -f -o /dev/null -w '%{size_download}' "$ORIGIN/files/bench-large.zip")
SMALL_BYTES=$(curl -sS -f -o /dev/null -w '%{size_download}' "$ORIGIN/files/bench-small.zip")
echo "large archive: $LARGE ($LARGE_BYTES bytes); small archive: $SMALL ($SMALL_BYTES bytes)"

now() { date +%s.%N; }

# One Hub run: fresh folder root; prints "download_s total_s peak_rss_kib".
hub_run() {
  local name="$1" dir="$WORK/runs/hub"
  rm -rf "$dir"; mkdir -p "$dir"
  local out
  out=$(QUORVELLE_FOLDERS_ROOT="$dir" "$BENCH_BIN" --url "$ORIGIN/files/$name" --id 006)
  echo "$out" | grep -q '^state=4 ' || { echo "Hub run failed: $out" >&2; exit 1; }
  local d t r
  d=$(echo "$out" | sed -E 's/.* download_s=([0-9.]+).*/\1/')
  t=$(echo "$out" | sed -E 's/.* total_s=([0-9.]+).*/\1/')
  r=$(echo "$out" | sed -E 's/.* peak_rss_kib=([0-9]+).*/\1/')
  rm -rf "$dir"
  echo "$d $t $r"
}

# One curl + unzip run in a fresh folder; prints "download_s total_s".
curl_run() {
  local name="$1" dir="$WORK/runs/curl"
  rm -rf "$dir"; mkdir -p "$dir/unpacked"
  local start download end
  start=$(now)
  download=$(curl -sS -f -o "$dir/archive.zip" -w '%{time_total}' "$ORIGIN/files/$name")
  unzip -q "$dir/archive.zip" -d "$dir/unpacked"
  end=$(now)
  rm -rf "$dir"
  echo "$download $(echo "$end - $start" | bc -l)"
}

results="$WORK/results.txt"
: > "$results"
for i in $(seq 1 "$RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then
    h=$(hub_run bench-large.zip); c=$(curl_run bench-large.zip)
  else
    c=$(curl_run bench-large.zip); h=$(hub_run bench-large.zip)
  fi
  echo "run $i: hub(download total rss)=$h curl(download total)=$c"
  echo "large $h $c" >> "$results"
done
for i in $(seq 1 "$RUNS"); do
  h=$(hub_run bench-small.zip)
  echo "small run $i: hub(download total rss)=$h"
  echo "small $h" >> "$results"
done

python3 - "$results" "$LARGE_BYTES" <<'PY'
import statistics, sys
path, large_bytes = sys.argv[1], int(sys.argv[2])
large, small = [], []
for line in open(path):
    parts = line.split()
    if parts[0] == "large":
        large.append([float(x) for x in parts[1:]])
    else:
        small.append([float(x) for x in parts[1:]])
med = lambda rows, i: statistics.median(r[i] for r in rows)
hub_dl, hub_total, hub_rss = med(large, 0), med(large, 1), med(large, 2)
curl_dl, curl_total = med(large, 3), med(large, 4)
small_rss = med(small, 2)
mib = 1024 * 1024
throughput_ratio = curl_dl / hub_dl
wall_ratio = hub_total / curl_total
print()
print(f"median of {len(large)} alternating runs, {large_bytes / mib:.0f} MiB archive")
print(f"  download:           Hub {hub_dl:.2f} s ({large_bytes / mib / hub_dl:.0f} MiB/s), "
      f"curl {curl_dl:.2f} s ({large_bytes / mib / curl_dl:.0f} MiB/s)")
print(f"  download + install: Hub {hub_total:.2f} s, curl + unzip {curl_total:.2f} s")
print(f"  throughput ratio Hub/curl:                {throughput_ratio:.3f}  (target >= 0.95) "
      + ("met" if throughput_ratio >= 0.95 else "NOT met"))
print(f"  wall-time ratio Hub/(curl + unzip):       {wall_ratio:.3f}  (target <= 1.3) "
      + ("met" if wall_ratio <= 1.3 else "NOT met"))
print(f"  Hub peak RSS: large archive {hub_rss / 1024:.1f} MiB, small archive {small_rss / 1024:.1f} MiB "
      f"(growth {(hub_rss - small_rss) / 1024:+.1f} MiB)")
PY
