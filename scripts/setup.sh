#!/usr/bin/env bash
# Installs what Revizerar needs to build, test and run on Debian 12.
# As root it installs the missing packages; otherwise it prints the exact
# apt-get line and fails when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config python3
  qt6-base-dev qt6-multimedia-dev libgl-dev
  libssl-dev openssl zlib1g-dev libminizip-dev
  xdg-utils
  iproute2 iputils-ping nftables procps traceroute
  sip-tester
  kamailio
  baresip-core
  util-linux
  curl unzip
  pulseaudio
  libspeexdsp-dev libspandsp-dev
  xvfb xauth fonts-liberation2
  xdotool openbox x11-utils
  qt6-translations-l10n
  dpkg-dev lintian desktop-file-utils appstream file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Revizerar needs these packages. Run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
$line
