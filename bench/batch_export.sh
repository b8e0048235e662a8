#!/usr/bin/env bash
# Times a batch of 200 small JPEGs (640 x 480) cropped by stillory-cli three ways and prints
# the wall times and the ratios of the batch to the two one-by-one runs:
#   loop wall_s 41.20        one stillory-cli per file, one after another
#   jobs1 wall_s 12.80       one batch, --jobs 1
#   jobs2 wall_s 6.70        one batch, --jobs 2
#   ratio_jobs2_vs_loop 0.16
#   ratio_jobs2_vs_jobs1 0.52
# Usage: bench/batch_export.sh [WORK_DIR]   (default build/bench; the inputs are made once)
# Environment: STILLORY_CLI (default build/release/src/cli/stillory-cli), COUNT (default 200).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}/batch"
cli="${STILLORY_CLI:-$root/build/release/src/cli/stillory-cli}"
count="${COUNT:-200}"
inputs="$work/in-$count"

if [ ! -x "$cli" ]; then
    echo "stillory-cli not built: $cli (cmake --build build/release --target stillory-cli)" >&2
    exit 1
fi
if [ ! -d "$inputs" ]; then
    echo "making $count JPEGs in $inputs (once)" >&2
    mkdir -p "$inputs.partial"
    # Frames of a moving test pattern: every picture differs, as a shoot's photos do.
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=640x480:rate=25" \
        -frames:v "$count" -q:v 3 "$inputs.partial/photo-%03d.jpg"
    mv "$inputs.partial" "$inputs"
fi

now() { date +%s.%N; }
declare -A wall

# timed NAME COMMAND...: runs into a fresh output folder and checks every file came out.
timed() {
    local name="$1" out="$work/out-$1"
    shift
    rm -rf "$out"
    mkdir -p "$out"
    local start end
    start="$(now)"
    OUT="$out" "$@" >"$work/$name.log" 2>&1 || { echo "$name failed: see $work/$name.log" >&2; exit 1; }
    end="$(now)"
    local made
    made="$(find "$out" -name '*-framed.jpg' | wc -l)"
    [ "$made" -eq "$count" ] || { echo "$name wrote $made of $count files" >&2; exit 1; }
    wall[$name]="$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", e - s}')"
    printf '%s wall_s %s\n' "$name" "${wall[$name]}"
}

loop() {
    for f in "$inputs"/*.jpg; do
        "$cli" export "$f" -o "$OUT/" --crop 40,30,40,30
    done
}
batch() { "$cli" export "$inputs"/*.jpg -o "$OUT/" --crop 40,30,40,30 --jobs "$1"; }

timed loop loop
timed jobs1 batch 1
timed jobs2 batch 2
awk -v l="${wall[loop]}" -v one="${wall[jobs1]}" -v two="${wall[jobs2]}" 'BEGIN {
    printf "ratio_jobs2_vs_loop %.2f\nratio_jobs2_vs_jobs1 %.2f\n", two / l, two / one
}'
