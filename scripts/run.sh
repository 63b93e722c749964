#!/usr/bin/env bash
# Sets up, builds and runs the Hub against the bundled local web service.
#
# The web service starts with its demo data on a free loopback port, and every
# folder the Hub uses (settings, session, log, install folders, library, menu
# entries, temporary files) is moved under ./demo, so trying the Hub touches
# nothing else on this machine.
#
#   HUB_DEMO_DIR           where the demo folders go (default ./demo)
#   HUB_VERSION_MODE       what the version document announces:
#                          current | newer | mandatory | newer-unsigned |
#                          newer-badsig (default current)
#   HUB_USE_REAL_SERVICE=1 do not start the local web service; use
#                          QUORVELLE_API_ORIGIN etc. as set (see README)
#   HUB_USE_REAL_FOLDERS=1 use the real home folders instead of ./demo
#   HUB_RUN_FROM_BUILD=1   run the built program in place (no self-update demo)
#   HUB_DEMO_RESET=1       start the demo afresh: forget the web service's kept
#                          state (sign-ins, accounts, prices, messages) and the
#                          Hub's demo folders
#
# The local web service keeps what changes (sign-ins, new accounts, catalogue
# edits, messages and read marks) in $HUB_DEMO_DIR/webservice-state.json, so
# the next run goes on where this one left off.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

# Only what a run needs: the Hub (with its web-view helper and its signature),
# the local web service and the update archives it serves. The test command
# builds the rest.
echo "run: building the Hub, its web-view helper and the local web service"
bash scripts/build.sh QuorvelleHub quorvelle-webhelper quorvelle-webservice hub-update-archives

BUILD_DIR="${HUB_BUILD_DIR:-build}"
HUB_BIN="$ROOT/$BUILD_DIR/QuorvelleHub_artefacts/Release/QuorvelleHub"
SERVICE_BIN="$ROOT/$BUILD_DIR/tools/quorvelle-webservice"
DEMO_DIR="${HUB_DEMO_DIR:-$ROOT/demo}"
mkdir -p "$DEMO_DIR"
STATE_FILE="$DEMO_DIR/webservice-state.json"

if [ "${HUB_DEMO_RESET:-0}" = "1" ]; then
  echo "run: starting the demo afresh"
  rm -rf -- "$DEMO_DIR/folders" "$DEMO_DIR/install"
  rm -f -- "$STATE_FILE" "$STATE_FILE.part" "$STATE_FILE.bad"
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

if [ "${HUB_USE_REAL_FOLDERS:-0}" != "1" ]; then
  export QUORVELLE_FOLDERS_ROOT="$DEMO_DIR/folders"
  mkdir -p "$QUORVELLE_FOLDERS_ROOT"
fi

if [ "${HUB_USE_REAL_SERVICE:-0}" != "1" ]; then
  port_file="$(mktemp -p "$DEMO_DIR" service-port.XXXXXX)"
  generated=()
  if [ -n "${HUB_GENERATED_PRODUCTS:-}" ]; then
    generated=(--generate-products "$HUB_GENERATED_PRODUCTS")
  fi
  "$SERVICE_BIN" --port 0 --port-file "$port_file" \
      --version-mode "${HUB_VERSION_MODE:-current}" --state "$STATE_FILE" \
      ${generated[@]+"${generated[@]}"} >"$DEMO_DIR/webservice.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 100); do
    [ -s "$port_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$port_file" ]; then
    echo "run: the local web service did not start; see $DEMO_DIR/webservice.log" >&2
    exit 1
  fi
  port="$(cat "$port_file")"
  rm -f "$port_file"
  export QUORVELLE_API_ORIGIN="http://127.0.0.1:$port"
  export QUORVELLE_WEBSITE_ORIGIN="http://127.0.0.1:$port"
  echo "run: local web service at $QUORVELLE_API_ORIGIN (log: $DEMO_DIR/webservice.log)"
  echo "run: the maker's demo website: $QUORVELLE_WEBSITE_ORIGIN/store/"
  echo "run: demo accounts: demo@quorvelle.test / demo-password, admin@quorvelle.test / admin-password"
  if [ -s "$STATE_FILE" ]; then
    echo "run: going on from the last run's sign-ins and changes (HUB_DEMO_RESET=1 starts afresh)"
  fi
fi

# --- Self-update demo ---------------------------------------------------------
# The Hub runs from an install folder under the demo folder (a copy of the
# built program and its signature) and trusts the repository's TEST publisher
# key (tools/signing/README.md), so "Update Now" really replaces and restarts
# it; run-installed-hub.sh then waits for the restarted Hub.
if [ "${HUB_RUN_FROM_BUILD:-0}" != "1" ]; then
  mkdir -p "$DEMO_DIR/install"
  HELPER_BIN="$(dirname "$HUB_BIN")/quorvelle-webhelper"
  cp -f "$HUB_BIN" "$HUB_BIN.sig" "$HELPER_BIN" "$HELPER_BIN.sig" "$DEMO_DIR/install/"
  HUB_BIN="$DEMO_DIR/install/QuorvelleHub"
  QUORVELLE_PUBLISHER_KEY="$(cat "$ROOT/tools/signing/test-publisher.pub")"
  export QUORVELLE_PUBLISHER_KEY
fi
if [ -n "${QUORVELLE_FOLDERS_ROOT:-}" ]; then
  UPDATE_LOG="$QUORVELLE_FOLDERS_ROOT/Temp/QuorvelleHub-SelfUpdate.log"
else
  UPDATE_LOG="${XDG_CACHE_HOME:-$HOME/.cache}/quorvelle-tmp/QuorvelleHub-SelfUpdate.log"
fi
# ------------------------------------------------------------------------------

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY; running the Hub under Xvfb on a virtual screen"
  xvfb-run -a -s "-screen 0 1920x1080x24" bash "$ROOT/scripts/run-installed-hub.sh" "$HUB_BIN" "$UPDATE_LOG"
else
  bash "$ROOT/scripts/run-installed-hub.sh" "$HUB_BIN" "$UPDATE_LOG"
fi
