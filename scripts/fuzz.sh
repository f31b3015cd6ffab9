#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang, AddressSanitizer + UBSan) and runs each
# for the given number of seconds, starting from its seeds in fuzz/corpus/<target>. Fails if any
# target finds a crash, a leak, undefined behaviour, a timeout or runaway memory; the input that
# did it is kept in build/fuzz/findings/<target>/. Inputs that reach new code are kept in
# build/fuzz/corpus/<target>/ and used again by the next run; fuzz/<target>.dict, where there is
# one, gives the fuzzer the format's words.
#   scripts/fuzz.sh                     30 s each (the CI smoke run)
#   scripts/fuzz.sh 3600                an hour each
#   scripts/fuzz.sh 60 audio_file       one target
# FUZZ_TIMEOUT (seconds, default 20) is how long one input may take before it counts as a hang;
# it is wall time, so raise it for runs at a low priority beside other work.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=(audio_file raw_input journal_text integer_entry decode_cli gen_cli)
[ $# -gt 0 ] && targets=("$@")

scripts/install-fuzz-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
failed=()
for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  mkdir -p "$work" "$findings"
  log=build/fuzz/$t.log
  echo "=== $t: $seconds s"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  if build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-20}" -rss_limit_mb=2048 -print_final_stats=1 \
       "${dict[@]}" -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::new_units_added|^stat::peak_rss_mb" "$log" | sed 's/^/  /'
  else
    echo "  FAILED: see $log and $findings/"
    grep -E "^==[0-9]+==ERROR|runtime error|^SUMMARY" "$log" | head -5 | sed 's/^/  /'
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
