#!/usr/bin/env bash
# Installs the Debian 12 packages twincw needs to build, test and run, if any are missing.
# Runs apt-get as root, or through sudo.
#   scripts/install-deps.sh              the packages below
#   scripts/install-deps.sh PACKAGE...   those packages instead (scripts/install-fuzz-deps.sh)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev
  portaudio19-dev libpulse-dev libasound2-dev libsndfile1-dev libsoxr-dev libfftw3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  libhamlib-dev libhamlib-utils
  libsoapysdr-dev soapysdr-module-audio
  fonts-liberation clang-format
)
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
