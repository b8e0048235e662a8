#!/usr/bin/env bash
# Runs one libFuzzer target of `make fuzz` for SECONDS and prints its totals:
#   runs 123456 crashes 0 timeouts 0 ooms 0
# Usage: bench/fuzz.sh TARGET SECONDS
#   TARGET: image_load, movie_inspect, quicktime_atoms, gainmap_jpeg or clipboard
# The target keeps going after a finding (fork mode, one job), so the counts are totals;
# each finding's input lands in build/fuzz/findings/TARGET/. The corpus grows in
# build/fuzz/corpus/TARGET, seeded from build/fuzz/seeds/TARGET (fuzz/make-corpus.sh).
# Limits: one allocation at most MALLOC_LIMIT_MB (default 4200: the decoders' 4 GiB raster
# cap and a little, so that anything allocated past the cap is a finding); the whole process
# at most RSS_LIMIT_MB (default 6144: a raster at the cap, what decoding it needs beside it
# and the sanitizers' own memory); one input at most TIMEOUT seconds (default 30).
# Environment: FUZZ_DIR (default build/fuzz), MALLOC_LIMIT_MB, RSS_LIMIT_MB, TIMEOUT, MAX_LEN.
set -euo pipefail

if [ $# -ne 2 ]; then
    sed -n '2,12p' "$0" >&2
    exit 2
fi
target="$1"
seconds="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_DIR:-$root/build/fuzz}"
binary="$build/fuzz/fuzz_$target"
if [ ! -x "$binary" ]; then
    echo "no $binary: run make fuzz first" >&2
    exit 2
fi
corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
seeds=()
[ -d "$build/seeds/$target" ] && seeds=("$build/seeds/$target")
dict=()
[ -f "$root/fuzz/$target.dict" ] && dict=("-dict=$root/fuzz/$target.dict")
log="$build/fuzz-$target.log"
started="$build/.fuzz-$target.started"
touch "$started"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0:symbolize=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

# Fork mode with one job keeps going past crashes, timeouts and out-of-memory inputs, and
# reports their totals on its status lines.
"$binary" "$corpus" "${seeds[@]}" "${dict[@]}" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout="${TIMEOUT:-30}" \
    -rss_limit_mb="${RSS_LIMIT_MB:-6144}" -malloc_limit_mb="${MALLOC_LIMIT_MB:-4200}" \
    -max_len="${MAX_LEN:-1048576}" -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1 || true

# The last status line: "#RUNS: cov: ... oom/timeout/crash: O/T/C time: ..."
status="$(grep -E '^#[0-9]+: cov:.*oom/timeout/crash:' "$log" | tail -1 || true)"
if [ -z "$status" ]; then
    echo "the fuzzer printed no status; see $log" >&2
    tail -20 "$log" >&2
    exit 1
fi
runs="$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$status")"
read -r ooms timeouts crashes < <(sed -E 's#.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*#\1 \2 \3#' <<<"$status")
# The status line lags behind the last jobs: the inputs saved in this run count too (one file
# per distinct input).
saved() { find "$findings" -maxdepth 1 -type f -newer "$started" \( "$@" \) | wc -l; }
max() { [ "$1" -ge "$2" ] && echo "$1" || echo "$2"; }
crashes="$(max "$crashes" "$(saved -name 'crash-*' -o -name 'leak-*')")"
timeouts="$(max "$timeouts" "$(saved -name 'timeout-*')")"
ooms="$(max "$ooms" "$(saved -name 'oom-*')")"
echo "runs $runs crashes $crashes timeouts $timeouts ooms $ooms"
