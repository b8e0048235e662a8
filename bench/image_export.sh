#!/usr/bin/env bash
# Times a 24-megapixel JPEG crop-and-export by stillory-cli against vips and ImageMagick's
# convert, side by side on the same input, and prints one line per tool and the ratios
# (stillory / peer):
#   stillory wall_s 0.41 peak_mb 130
#   ratio_vs_vips wall 0.91 memory 1.44
# Usage: bench/image_export.sh [WORK_DIR]   (default build/bench; the input is made once)
# Environment: STILLORY_CLI (default build/release/src/cli/stillory-cli), RUNS (default 5).
# Notes about skipped tools go to stderr.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
cli="${STILLORY_CLI:-$root/build/release/src/cli/stillory-cli}"
runs="${RUNS:-5}"
mkdir -p "$work"
input="$work/export-24mp.jpg"

note() { echo "$*" >&2; }

if [ ! -e "$input" ]; then
    note "making $input (6000 x 4000, once)"
    # A plasma scaled up and grained reads like a photograph to a JPEG coder: smooth areas,
    # fine texture, no long runs of equal pixels.
    convert -seed 7 -size 1500x1000 plasma:fractal -resize '6000x4000!' -attenuate 0.4 \
        +noise Gaussian -quality 90 "$work/.export-24mp.jpg"
    mv "$work/.export-24mp.jpg" "$input"
fi

# GNU time reports wall seconds and peak resident kilobytes; without it, Python's
# resource module reads the same from the finished child.
if [ -x /usr/bin/time ]; then
    measure() {
        local report="$1"
        shift
        /usr/bin/time -f '%e %M' -o "$report" "$@"
    }
else
    measure() {
        python3 - "$@" <<'PY'
import resource, subprocess, sys, time
report, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
status = subprocess.run(command).returncode
wall = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # kilobytes on Linux
with open(report, "w") as out:
    print(f"{wall:.2f} {peak}", file=out)
sys.exit(status)
PY
    }
fi

declare -A wall peak

# bench NAME OUTPUT COMMAND...: one untimed run (warms the page cache and shows that the
# command works), then RUNS timed runs; records the medians.
bench() {
    local name="$1" output="$2"
    shift 2
    local log="$work/$name.log" samples="$work/$name.samples"
    rm -f "$output"
    if ! "$@" >"$log" 2>&1; then
        note "$name failed, skipped: $(tail -n 3 "$log" | tr '\n' ' ')"
        return
    fi
    local size
    size="$(identify -format '%wx%h' "$output" 2>/dev/null || true)"
    if [ "$size" != "4800x3000" ]; then
        note "$name wrote ${size:-no image}, not 4800x3000"
    fi
    : >"$samples"
    for ((i = 0; i < runs; i++)); do
        if ! measure "$work/$name.time" "$@" >>"$log" 2>&1; then
            note "$name failed on a timed run, skipped: see $log"
            return
        fi
        tail -n 1 "$work/$name.time" >>"$samples"
    done
    wall[$name]="$(cut -d' ' -f1 "$samples" | sort -g | awk '{v[NR] = $1}
        END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')"
    peak[$name]="$(cut -d' ' -f2 "$samples" | sort -g | awk '{v[NR] = $1}
        END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
             printf "%.0f", m / 1024}')"
    printf '%s wall_s %.2f peak_mb %s\n' "$name" "${wall[$name]}" "${peak[$name]}"
}

# Crop margins 500 left, 400 top, 700 right, 600 bottom: a 4800 x 3000 region at (500, 400).
if [ -x "$cli" ]; then
    bench stillory "$work/out-stillory.jpg" "$cli" export "$input" -o "$work/out-stillory.jpg" \
        --crop 500,400,700,600 --quality 0.9 --force
else
    note "stillory-cli not built: $cli (cmake --build build/release --target stillory-cli)"
fi

if command -v vips >/dev/null; then
    bench vips "$work/out-vips.jpg" vips crop "$input" "$work/out-vips.jpg[Q=90]" \
        500 400 4800 3000
else
    note "vips not installed: apt-get install libvips-tools"
fi

bench convert "$work/out-convert.jpg" convert "$input" -crop 4800x3000+500+400 +repage \
    -quality 90 "$work/out-convert.jpg"

ratio() {
    local peer="$1"
    [ -n "${wall[stillory]:-}" ] && [ -n "${wall[$peer]:-}" ] || return 0
    awk -v sw="${wall[stillory]}" -v pw="${wall[$peer]}" -v sm="${peak[stillory]}" \
        -v pm="${peak[$peer]}" -v peer="$peer" 'BEGIN {
            printf "ratio_vs_%s wall %s memory %s\n", peer,
                (pw > 0 ? sprintf("%.2f", sw / pw) : "n/a"),
                (pm > 0 ? sprintf("%.2f", sm / pm) : "n/a")
        }'
}
ratio vips
ratio convert
