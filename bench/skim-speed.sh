#!/usr/bin/env bash
# twincw-decode --skim on a generated whole-band recording: ten stations calling CQ at once
# (300..2850 Hz, 16..36 WPM, -3..+15 dB), about 17 minutes at 20480 Hz. Prints the real-time
# factor per CPU second (user + system, best of 3), then pipes the recording again and again
# through --raw - (MINUTES of audio in all, default 30) and samples the resident memory. The
# generator clips a few hundred of the 21 million samples where many keyed tones peak together.
#   bench/skim-speed.sh [build-dir] [MINUTES]      (default build/dev 30)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
minutes=${2:-30}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
calls=(DL1ABC OK2XYZ UA9KAA G3XYZ F5GHI I2JKL EA4MNO SM5PQR K9STU JA1XYZ)
freqs=(420 650 900 1130 1370 1600 1850 2100 2370 2640)
wpms=(22 30 18 26 16 36 24 20 28 33)
snrs=(6 0 12 3 -3 15 9 1 5 10)
args=()
for i in "${!calls[@]}"; do
  c=${calls[$i]}
  text=$(printf "CQ CQ DE $c $c K %.0s" $(seq 1 $((60 * wpms[i] / 20))))
  args+=(--station "text=$text;freq=${freqs[$i]};wpm=${wpms[$i]};snr=${snrs[$i]};start=$i;jitter=0.05")
done
"$build/bin/twincw-gen" "${args[@]}" -o "$tmp/band.wav" >/dev/null
python3 - "$build/bin/twincw-decode" "$tmp/band.wav" "$minutes" <<'PY'
import resource, subprocess, sys, threading, time, wave
decode, path, minutes = sys.argv[1], sys.argv[2], float(sys.argv[3])
w = wave.open(path)
rate, frames = w.getframerate(), w.getnframes()
raw = w.readframes(frames)
seconds = frames / rate
best = 1e9
spots = 0
for run in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run([decode, "--skim", "-q", path], check=True, capture_output=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    best = min(best, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
    spots = sum(1 for l in out.splitlines() if l.startswith("DX de"))
print(f"twincw-decode --skim: {seconds:.0f} s of a 10-station band in {best:.2f} CPU s (best of 3): "
      f"{seconds / best:.0f}x real time per CPU second; {spots} spots")

# Memory over a long run: the recording piped again and again as raw stereo at its rate.
repeats = max(1, round(minutes * 60 / seconds))
p = subprocess.Popen([decode, "--skim", "-q", "--raw", "-", "--rate", str(rate), "--channels", str(w.getnchannels())],
                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
samples = []
def sample():
    while p.poll() is None:
        try:
            for line in open(f"/proc/{p.pid}/status"):
                if line.startswith("VmRSS:"):
                    samples.append(int(line.split()[1]))
        except OSError:
            break
        time.sleep(0.05)
t = threading.Thread(target=sample)
t.start()
for _ in range(repeats):
    p.stdin.write(raw)
p.stdin.close()
p.wait()
t.join()
n = len(samples)
if n >= 4:
    q = n // 4
    print(f"memory over {repeats * seconds / 60:.0f} min of audio through --raw -: resident {samples[q] / 1024:.1f} MiB after "
          f"a quarter, {samples[n // 2] / 1024:.1f} MiB half way, {samples[-1] / 1024:.1f} MiB at the end, "
          f"{max(samples) / 1024:.1f} MiB at most ({n} samples)")
PY
