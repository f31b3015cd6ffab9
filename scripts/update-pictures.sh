#!/usr/bin/env bash
# Renews the README's pictures:
#   docs/twincw-window.png   the window receiving the built-in demo (the window test's screenshot)
#   docs/twincw-wide-band.png the wide band view on a generated I/Q band (its test's screenshot)
#   docs/cer-manual.png      character error rate against SNR at the start and suited settings,
#                            drawn from docs/cer-manual.tsv (measured anew with --measure)
#   scripts/update-pictures.sh [--measure]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target ui_demo_test >/dev/null
rm -f build/dev/artifacts/twincw-window.png
ctest --preset dev -R 'DemoWindowTest.TheDemoInputDecodesIntoBothLabelsAndTheJournal' >/dev/null
cp build/dev/artifacts/twincw-window.png docs/twincw-window.png
echo docs/twincw-window.png
cmake --build --preset dev --target ui_wide_test >/dev/null
rm -f build/dev/artifacts/twincw-wide-band.png
ctest --preset dev -R 'WideWindow.WritesEverySpottedCallAtItsFrequency' >/dev/null
cp build/dev/artifacts/twincw-wide-band.png docs/twincw-wide-band.png
echo docs/twincw-wide-band.png

if [ "${1:-}" = "--measure" ]; then
  scripts/plot-cer.sh --measure docs/cer-manual.tsv docs/cer-manual.png
else
  scripts/plot-cer.sh docs/cer-manual.tsv docs/cer-manual.png
fi
