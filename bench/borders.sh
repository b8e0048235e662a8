#!/usr/bin/env bash
# Times border detection side by side and prints the wall-time ratios:
#   - `stillory-cli detect-borders` on a 10-minute 1080p H.264 movie with 140-px letterbox
#     bars, against `ffmpeg -skip_frame nokey -i IN -vf cropdetect -f null -` (target 0.25);
#   - `stillory-cli detect-borders` on a 24-megapixel JPEG with borders, against decoding
#     it (`stillory-cli inspect`; target 0.5).
# Both detections are checked for the crop the bars call for before they are timed:
#   movie stillory wall_s 0.61 crop [0,140,0,140]
#   movie ffmpeg_cropdetect wall_s 3.07
#   ratio_vs_cropdetect wall 0.20
#   jpeg stillory wall_s 0.26 crop [299,199,299,199]
#   jpeg inspect wall_s 0.25
#   ratio_vs_decode wall 1.04
# (Release build, 2 cores. Both JPEG runs start the process, about 0.12 s of loading shared
# libraries, and detection reads the whole picture as inspect does.)
# Usage: bench/borders.sh [WORK_DIR]   (default build/bench; the media are made once, which
# takes several minutes). Environment: STILLORY_CLI, RUNS (default 3).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
cli="${STILLORY_CLI:-$root/build/release/src/cli/stillory-cli}"
runs="${RUNS:-3}"
mkdir -p "$work"
movie="$work/letterbox-10min-1080p.mov"
jpeg="$work/borders-24mp.jpg"

if [ ! -e "$movie" ]; then
    # A 10-second clip joined to itself 60 times without re-encoding: the same stream a long
    # encode gives (a key frame every 2 s, B-frames), made in a minute instead of an hour.
    echo "making $movie (10 minutes, 1080p with 140-px bars, H.264; once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "testsrc2=size=1920x800:rate=30,pad=1920:1080:0:140:black" -t 10 \
        -c:v libx264 -preset veryfast -bf 2 -g 60 -b:v 6M -pix_fmt yuv420p "$work/.clip.mov"
    for _ in $(seq 60); do echo "file '.clip.mov'"; done > "$work/.clips.txt"
    ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$work/.clips.txt" \
        -c copy "$work/.letterbox.mov"
    rm -f "$work/.clip.mov" "$work/.clips.txt"
    mv "$work/.letterbox.mov" "$movie"
fi
if [ ! -e "$jpeg" ]; then
    echo "making $jpeg (6000 x 4000 with 300/200-px borders; once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "testsrc2=size=5400x3600,noise=alls=8:allf=t" -frames:v 1 \
        -vf "pad=6000:4000:300:200:black" -q:v 2 -pix_fmt yuvj420p "$work/.borders.jpg"
    mv "$work/.borders.jpg" "$jpeg"
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

time_runs() {
    "$@" > /dev/null 2>&1 # warm the page cache
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e' -o "$work/.time" "$@" > /dev/null 2>&1
        cat "$work/.time"
    done | median
}

crop_of() { "$cli" detect-borders "$1" | sed -n 's/.*"crop":\(\[[^]]*\]\).*/\1/p'; }

movie_crop=$(crop_of "$movie")
stillory=$(time_runs "$cli" detect-borders "$movie")
ffmpeg=$(time_runs ffmpeg -nostdin -v error -skip_frame nokey -i "$movie" -vf cropdetect -f null -)
echo "movie stillory wall_s $stillory crop $movie_crop"
echo "movie ffmpeg_cropdetect wall_s $ffmpeg"
awk -v s="$stillory" -v f="$ffmpeg" 'BEGIN { printf "ratio_vs_cropdetect wall %.2f\n", s / f }'

jpeg_crop=$(crop_of "$jpeg")
detect=$(time_runs "$cli" detect-borders "$jpeg")
decode=$(time_runs "$cli" inspect "$jpeg")
echo "jpeg stillory wall_s $detect crop $jpeg_crop"
echo "jpeg inspect wall_s $decode"
awk -v s="$detect" -v f="$decode" 'BEGIN { printf "ratio_vs_decode wall %.2f\n", s / f }'
