#!/usr/bin/env bash
# Starts the demo web service on a free loopback port and prints its origin
# (http://127.0.0.1:PORT) on stdout. The server keeps running in the
# background; its request log goes to the log file named on stderr.
#
#   scripts/demo-webservice.sh [--version-mode current|newer|mandatory] [--data DIR]
#
# Point the Hub at it with its API origin setting:
#   QUORVELLE_API_ORIGIN="$(scripts/demo-webservice.sh)" build/QuorvelleHub_artefacts/Release/QuorvelleHub
#
# Environment: HUB_BUILD_DIR (default build), DEMO_WEBSERVICE_LOG (log file),
# DEMO_WEBSERVICE_PIDFILE (receives the server's process id).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${HUB_BUILD_DIR:-build}"
SERVER="$BUILD_DIR/tools/quorvelle-webservice"
if [ ! -x "$SERVER" ]; then
  bash scripts/build.sh quorvelle-webservice >&2
fi

STATE_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quorvelle-webservice.XXXXXX")"
PORT_FILE="$STATE_DIR/port"
LOG_FILE="${DEMO_WEBSERVICE_LOG:-$STATE_DIR/requests.log}"

"$SERVER" --port 0 --port-file "$PORT_FILE" "$@" >"$LOG_FILE" 2>&1 &
PID=$!
if [ -n "${DEMO_WEBSERVICE_PIDFILE:-}" ]; then
  echo "$PID" >"$DEMO_WEBSERVICE_PIDFILE"
fi

for _ in $(seq 1 100); do
  if [ -s "$PORT_FILE" ]; then
    echo "demo web service: pid $PID, log $LOG_FILE; stop it with: kill $PID" >&2
    echo "http://127.0.0.1:$(cat "$PORT_FILE")"
    exit 0
  fi
  if ! kill -0 "$PID" 2>/dev/null; then
    cat "$LOG_FILE" >&2
    echo "demo web service: failed to start" >&2
    exit 1
  fi
  sleep 0.1
done

echo "demo web service: no port after 10 s" >&2
kill "$PID" 2>/dev/null || true
exit 1
