#!/usr/bin/env bash
# Runs the Hub and, when it quit to install an update of itself, waits for
# the Hub that the update script restarted (again and again, as long as
# updates follow), so the demo's web service and virtual screen stay up.
#
#   run-installed-hub.sh HUB_PROGRAM SELF_UPDATE_LOG
set -uo pipefail
hub="$1"
log="$2"

rm -f -- "$log"
"$hub"

while [ -f "$log" ]; do
  # The script logs the restarted Hub's pid once the old Hub has ended.
  pid=""
  for _ in $(seq 1 1200); do
    pid="$(sed -n 's/^restarted pid \([0-9][0-9]*\)$/\1/p' "$log" | tail -n 1)"
    if [ -n "$pid" ] || grep -q '^restart failed' "$log"; then
      break
    fi
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    echo "run: the self-update did not restart the Hub; see $log" >&2
    exit 1
  fi
  echo "run: the Hub updated itself and restarted (pid $pid)"
  rm -f -- "$log"
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
  done
done
