#!/usr/bin/env bash
# Times `stillory-cli inspect` of a 10-minute 1080p H.264 movie (which reads every frame's
# presentation time to build the frame index) against ffprobe listing the same times,
# side by side, and prints the wall-time ratio (stillory / ffprobe; target below 1):
#   stillory wall_s 0.85
#   ffprobe wall_s 2.10
#   ratio_vs_ffprobe wall 0.40
# Usage: bench/movie_index.sh [WORK_DIR]   (default build/bench; the movie is made once,
# which takes a few minutes). Environment: STILLORY_CLI, RUNS (default 3).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
cli="${STILLORY_CLI:-$root/build/release/src/cli/stillory-cli}"
runs="${RUNS:-3}"
mkdir -p "$work"
movie="$work/inspect-10min-1080p.mov"

if [ ! -e "$movie" ]; then
    echo "making $movie (10 minutes, 1080p, H.264 with B-frames; once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30,noise=alls=8:allf=t" -t 600 \
        -c:v libx264 -preset veryfast -bf 2 -g 60 -b:v 6M -pix_fmt yuv420p \
        "$work/.inspect.mov"
    mv "$work/.inspect.mov" "$movie"
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

time_runs() {
    "$@" > /dev/null # warm the page cache, and show that the command works
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e' -o "$work/.time" "$@" > /dev/null 2>&1
        cat "$work/.time"
    done | median
}

stillory=$(time_runs "$cli" inspect "$movie")
ffprobe=$(time_runs ffprobe -v error -select_streams v:0 -show_entries packet=pts_time \
    -of csv=p=0 "$movie")
echo "stillory wall_s $stillory"
echo "ffprobe wall_s $ffprobe"
awk -v s="$stillory" -v f="$ffprobe" 'BEGIN { printf "ratio_vs_ffprobe wall %.2f\n", s / f }'
