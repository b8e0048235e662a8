#!/usr/bin/env bash
# Times `stillory-cli export` of a 1080p H.264 movie (crop with padding on the left, to
# H.264 and to HEVC, audio copied) against the ffmpeg command line doing the same crop, pad
# and encode with the same encoder, preset ("medium"), average bitrate, key-frame interval
# (2 s), B-frames, automatic threads and audio copy, side by side. Prints wall time and peak
# memory per run and the ratios stillory / ffmpeg (target: wall within 10 %, i.e. ≤ 1.10):
#   h264 stillory wall_s 20.1 peak_mb 310 | ffmpeg wall_s 19.6 peak_mb 290 | ratio wall 1.03 memory 1.07
# Usage: bench/movie_export.sh [WORK_DIR] (default build/bench). Environment: STILLORY_CLI,
# SECONDS_OF_VIDEO (default 10; 20 shows that peak memory does not grow with length).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
cli="${STILLORY_CLI:-$root/build/release/src/cli/stillory-cli}"
length="${SECONDS_OF_VIDEO:-10}"
mkdir -p "$work"
source="$work/export-1080p-${length}s.mov"

if [ ! -e "$source" ]; then
    echo "making $source (${length} s, 1080p30 H.264 with AAC audio; once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$length" \
        -c:v libx264 -preset veryfast -b:v 8M -pix_fmt yuv420p -c:a aac -b:a 128k \
        "$work/.export-src.mov"
    mv "$work/.export-src.mov" "$source"
fi

# Crop margins 100,60,60,60 less 40 px of padding on the left: output 1800 x 960 at x = -40.
crop="-40,60,160,60"
ffmpeg_filter="crop=1760:960:0:60,pad=1800:960:40:0:color=white"
bitrate=6

measure() { /usr/bin/time -f '%e %M' -o "$work/.measure" "$@" > /dev/null 2>&1; cat "$work/.measure"; }

for codec in h264 hevc; do
    out="$work/out-stillory-$codec.mov"
    read -r s_wall s_peak < <(measure "$cli" export "$source" -o "$out" --force \
        --format "$codec" --bitrate "$bitrate" --crop "$crop")
    if [ "$codec" = h264 ]; then
        encoder=(-c:v libx264 -preset medium -b:v "${bitrate}M" -g 60 -keyint_min 6 -bf 3)
    else
        encoder=(-c:v libx265 -preset medium -b:v "${bitrate}M" -tag:v hvc1
                 -x265-params "log-level=none:keyint=60:min-keyint=6")
    fi
    read -r f_wall f_peak < <(measure ffmpeg -nostdin -y -i "$source" -vf "$ffmpeg_filter" \
        -pix_fmt yuv420p "${encoder[@]}" -c:a copy -movflags +faststart \
        "$work/out-ffmpeg-$codec.mov")
    awk -v c="$codec" -v sw="$s_wall" -v sp="$s_peak" -v fw="$f_wall" -v fp="$f_peak" 'BEGIN {
        printf "%s stillory wall_s %.2f peak_mb %d | ffmpeg wall_s %.2f peak_mb %d | ratio wall %.2f memory %.2f\n",
            c, sw, sp / 1024, fw, fp / 1024, sw / fw, sp / fp }'
done
