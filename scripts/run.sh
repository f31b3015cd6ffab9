#!/usr/bin/env bash
# Builds twincw and runs it: the window when a display is there, otherwise the headless
# decoder's built-in demo (a transmission below the noise, decoded and compared with the text
# that was sent). Arguments are passed on to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/dev/bin/twincw ]; then
  exec build/dev/bin/twincw "$@"
fi
exec build/dev/bin/twincw-decode --demo "$@"
