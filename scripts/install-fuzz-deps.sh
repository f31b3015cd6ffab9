#!/usr/bin/env bash
# Installs the Debian 12 packages the fuzz targets need (clang with libFuzzer and the
# sanitizers' runtime, llvm-symbolizer for readable reports), if any are missing. Kept apart
# from the main list because clang is large and only scripts/fuzz.sh needs it.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" clang-14 libclang-rt-14-dev llvm-14
