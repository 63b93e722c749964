#!/usr/bin/env bash
# Installs every Debian package the Hub, its tests, the local web service and
# the benchmarks need. Idempotent and quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  juce-modules-source juce-tools
  libgtk-3-dev libwebkit2gtk-4.0-dev libjson-glib-dev libsqlite3-dev libcurl4-openssl-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev libglib2.0-dev
  libcpp-httplib-dev libssl-dev nlohmann-json3-dev
  libarchive-dev libsodium-dev libsecret-1-dev libxxhash-dev
  googletest libgtest-dev libgmock-dev
  fonts-open-sans fonts-inter
  xvfb xauth xdotool x11-utils imagemagick openbox
  python3 zip unzip curl procps time xdg-utils strace libarchive-tools
  dbus-daemon dbus-bin gnome-keyring
  desktop-file-utils
  e2fsprogs exfatprogs exfat-fuse mount util-linux
)

# One query for all packages: one per package takes seconds. A package
# dpkg has never heard of is left out of the answer (and makes it exit 1).
declare -A installed=()
while read -r name want ok state; do
  if [ "$want $ok $state" = "install ok installed" ]; then
    installed["$name"]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
# --no-install-recommends keeps gnome-keyring from pulling in PAM integration.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
