#!/usr/bin/env bash
# Runs a command with its desktop folders in a fresh temporary folder and no
# display. With --keyring first, a GNOME keyring (secrets only) is started on
# the current session bus, unlocked with a random password, and the command
# runs once the keyring owns its bus name. Meant to run inside
# dbus-run-session, which ends the bus (and with it the keyring) afterwards.
# With --keep-display (after --keyring, if given) the command keeps DISPLAY:
# for window tests on an X server of their own, which the keyring never sees.
set -euo pipefail

keyring=no
keep_display=no
if [ "${1:-}" = "--keyring" ]; then
  keyring=yes
  shift
fi
if [ "${1:-}" = "--keep-display" ]; then
  keep_display=yes
  shift
fi
kept_display="${DISPLAY:-}"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

export HOME="$root/home"
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

if [ "$keyring" = yes ]; then
  head -c 32 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets >/dev/null

  owned=no
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      owned=yes
      break
    fi
    sleep 0.1
  done
  if [ "$owned" != yes ]; then
    echo "with_secret_service: the keyring never took its bus name" >&2
    exit 3
  fi
fi

if [ "$keep_display" = yes ] && [ -n "$kept_display" ]; then
  export DISPLAY="$kept_display"
fi
"$@"
