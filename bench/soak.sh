#!/usr/bin/env bash
# A long run of twincw-decode on a raw pipe, watching its memory: generated CQ traffic below the
# noise (a few minutes of it, made several times with fresh noise seeds and played in turn) is
# piped through `twincw-decode --raw -` with a journal, as fast as the decoder takes it, and the
# decoder's resident memory (VmRSS) is read every few minutes of audio. The modes that exist in
# this build are run one after another: manual, then --auto and --skim (a mode the program
# refuses is skipped with a note).
#   bench/soak.sh [hours] [build-dir]     (default 24 hours of audio per mode, build/dev)
# Prints a table: mode, audio hours, RSS after the first minute, after one hour, at the end, and
# the growth from the one-hour sample to the end (the target is under 1 MB over a day).
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:-24}
build=${2:-build/dev}
decoder="$build/bin/twincw-decode"
gen="$build/bin/twincw-gen"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Six segments of about four minutes: two stations calling CQ below the noise (-6 dB in 2500 Hz)
# on the red and blue channels' default tones, each segment with its own noise and keying jitter.
calls=$(printf 'CQ CQ CQ DE UA3ABC UA3ABC PSE K %.0s' $(seq 1 10))
answers=$(printf 'UA3ABC DE RK9XYZ RK9XYZ UR 559 559 BK %.0s' $(seq 1 10))
for seed in 1 2 3 4 5 6; do
  "$gen" --text "$calls" --freq 1710 --wpm 18 --jitter 0.05 --amplitude 0.05 --snr -6 \
         --text2 "$answers" --freq2 1910 --wpm2 22 --jitter2 0.05 --start2-ms 3000 \
         --seed "$seed" --lead-ms 2000 --tail-ms 2000 -o "$tmp/segment$seed.wav" >/dev/null
done

python3 - "$decoder" "$hours" "$tmp" <<'EOF'
import glob, os, subprocess, sys, time, wave

decoder, hours, tmp = sys.argv[1], float(sys.argv[2]), sys.argv[3]
segments = []
for name in sorted(glob.glob(os.path.join(tmp, "segment*.wav"))):
    with wave.open(name) as w:
        assert w.getframerate() == 20480 and w.getnchannels() == 2 and w.getsampwidth() == 2
        segments.append(w.readframes(w.getnframes()))
bytes_per_second = 20480 * 4
sample_every = 300 * bytes_per_second          # five minutes of audio between samples
total = int(hours * 3600) * bytes_per_second

def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def run(mode, options):
    journal = os.path.join(tmp, f"journal-{mode}.txt")
    # The skimmer keeps no journal: it prints lines and spots only.
    keep = [] if mode == "skim" else ["--journal", journal]
    p = subprocess.Popen([decoder, "--raw", "-", "-q"] + keep + options,
                         stdin=subprocess.PIPE, bufsize=0, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    samples = []            # (audio seconds, RSS kB)
    sent = 0
    next_sample = 60 * bytes_per_second
    started = time.monotonic()
    try:
        while sent < total:
            for segment in segments:
                for at in range(0, len(segment), bytes_per_second):
                    chunk = segment[at : at + min(bytes_per_second, total - sent)]
                    p.stdin.write(chunk)
                    sent += len(chunk)
                    if sent >= next_sample:
                        # What was written is in the decoder or in the pipe's buffer (under a second).
                        samples.append((sent / bytes_per_second, rss_kb(p.pid)))
                        next_sample += sample_every
                    if sent >= total:
                        break
                if sent >= total:
                    break
        p.stdin.close()
    except BrokenPipeError:
        pass
    error = p.stderr.read().decode(errors="replace").strip()
    status = p.wait()
    seconds = time.monotonic() - started
    if status != 0:
        if "--" + mode in error:
            print(f"{mode}: skipped, the program refuses the option: {error}", file=sys.stderr)
        else:
            print(f"{mode}: twincw-decode failed ({status}): {error}", file=sys.stderr)
        return None
    with open(os.path.join(tmp, f"rss-{mode}.txt"), "w") as f:
        f.writelines(f"{s:.0f} {kb}\n" for s, kb in samples)
    audio = sent / bytes_per_second
    print(f"{mode}: {audio / 3600:.2f} h of audio in {seconds:.0f} s ({audio / seconds:.0f}x real time), "
          f"RSS samples (audio s, kB): " + " ".join(f"{s:.0f}:{kb}" for s, kb in samples[:: max(1, len(samples) // 12)]),
          file=sys.stderr)
    return audio, samples

def at(samples, seconds):
    return min(samples, key=lambda s: abs(s[0] - seconds))[1]

rows = []
for mode, options in (("manual", []), ("auto", ["--auto"]), ("skim", ["--skim"])):
    result = run(mode, options)
    if result is None:
        continue
    audio, samples = result
    first, last = samples[0][1], samples[-1][1]
    hour = at(samples, 3600) if audio >= 3600 else first
    rows.append(f"| {mode} | {audio / 3600:.2f} | {first / 1024:.1f} MB | {hour / 1024:.1f} MB | "
                f"{last / 1024:.1f} MB | {(last - hour) / 1024:+.2f} MB |")
print("| mode | audio hours | RSS after 1 min | after 1 h | at the end | growth from 1 h to the end |")
print("|---|---|---|---|---|---|")
print("\n".join(rows))
EOF
