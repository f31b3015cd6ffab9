#!/usr/bin/env bash
# twincw-decode end to end on a 10-minute 48 kHz WAV: reading, resampling, detector, decoders,
# journal output, at default settings and in automatic mode (--auto), on one core. Prints the
# real-time factor (audio seconds per second) of each.
#   bench/decode-speed.sh [build-dir]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
text=$(printf 'CQ CQ DE UA3ABC UA3ABC PSE K %.0s' $(seq 1 36))
"$build/bin/twincw-gen" --text "$text" --wpm 20 --freq 1710 --snr 0 --rate 48000 --amplitude 0.05 \
  --lead-ms 1000 --tail-ms 1000 -o "$tmp/ten-minutes.wav" >/dev/null
seconds=$(python3 -c "import wave; w=wave.open('$tmp/ten-minutes.wav'); print(w.getnframes()/w.getframerate())")
one_core=()
if command -v taskset >/dev/null; then one_core=(taskset -c 0); fi

measure() {
  local label=$1; shift
  local best="" start end t
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "${one_core[@]}" "$build/bin/twincw-decode" -q "$@" "$tmp/ten-minutes.wav" >"$tmp/out.txt"
    end=$(date +%s.%N)
    t=$(python3 -c "print($end - $start)")
    best=$(python3 -c "print(min($t, ${best:-1e9}))")
  done
  python3 -c "print(f'twincw-decode $label: {$seconds:.0f} s of 48 kHz audio in {$best:.2f} s (best of 3): {$seconds/$best:.0f}x real time')"
}

measure "(default settings)"
measure "--auto" --auto --latin
# The automatic mode must also have copied the text.
grep -c "CQ CQ DE UA3ABC UA3ABC PSE K" "$tmp/out.txt" >/dev/null || { echo "--auto copied nothing" >&2; exit 1; }
