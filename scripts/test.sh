#!/usr/bin/env bash
# Builds twincw and runs every test: the normal build (warnings as errors), then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests that
# need no window under ThreadSanitizer.
#   scripts/test.sh            all three
#   scripts/test.sh ci         only the normal build
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# The SDR modules this machine happens to have (and any SDR plugged into it) stay out of the
# tests: SoapySDR looks for its modules under an empty root, and the SDR tests set up the one
# they use.
soapy_root=$(mktemp -d)
trap 'rm -rf "$soapy_root"' EXIT
export SOAPY_SDR_ROOT=$soapy_root SOAPY_SDR_PLUGIN_PATH=$soapy_root
presets=(ci asan-ubsan tsan)
[ $# -gt 0 ] && presets=("$@")

for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  case "$preset" in
    asan-ubsan)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
        ctest --preset "$preset" -j "$jobs" ;;
    tsan)
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset "$preset" -j "$jobs" ;;
    *)
      ctest --preset "$preset" -j "$jobs" ;;
  esac
done
