#!/bin/bash
# Makes the canvas probe's media into a work folder (default build/bench), once:
#   canvas-24mp.jpg   6000 × 4000 JPEG, quality 90: flat 200-pixel blocks of known colours
#                     under a light grain, so the probe can read back what it painted
#   canvas-4k-hevc10.mov  3840 × 2160 HEVC Main 10, 2 seconds at 30 fps, the same blocks
# and the playback probe's two movies:
#   h264-1080p-gop60.mp4  1920 × 1080 H.264, 20 s at 30 fps, key frames every 60, 3 B-frames,
#                         AAC sound
#   hevc-4k-10bit.mov     3840 × 2160 HEVC Main 10, 8 s at 30 fps, key frames every 60
set -euo pipefail
out="${1:-build/bench}"
mkdir -p "$out"

# Block colours: a function of the block's column and row that the probe computes too.
blocks="r='mod(floor(X/200)*53+floor(Y/200)*97,200)+28':g='mod(floor(X/200)*29+floor(Y/200)*61+80,200)+28':b='mod(floor(X/200)*71+floor(Y/200)*13+160,200)+28'"

if [ ! -s "$out/canvas-24mp.jpg" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "nullsrc=s=6000x4000:d=1,format=rgb24,geq=$blocks" \
        -frames:v 1 -q:v 2 "$out/canvas-24mp.ppm"
    convert "$out/canvas-24mp.ppm" -attenuate 0.15 +noise Uniform -quality 90 "$out/canvas-24mp.jpg"
    rm -f "$out/canvas-24mp.ppm"
fi

if [ ! -s "$out/canvas-4k-hevc10.mov" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i "nullsrc=s=3840x2160:r=30:d=2,format=rgb24,geq=$blocks,scale=out_color_matrix=bt709:out_range=tv" \
        -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le \
        -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
        -tag:v hvc1 -movflags +faststart "$out/canvas-4k-hevc10.mov"
fi

if [ ! -s "$out/h264-1080p-gop60.mp4" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 \
        -f lavfi -i sine=frequency=440:duration=20 -c:v libx264 -preset veryfast -g 60 -bf 3 \
        -pix_fmt yuv420p -c:a aac "$out/h264-1080p-gop60.mp4"
fi

if [ ! -s "$out/hevc-4k-10bit.mov" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=3840x2160:rate=30:duration=8 \
        -c:v libx265 -preset ultrafast -x265-params keyint=60:bframes=3:log-level=error \
        -pix_fmt yuv420p10le -tag:v hvc1 "$out/hevc-4k-10bit.mov"
fi
ls -l "$out"/canvas-24mp.jpg "$out"/canvas-4k-hevc10.mov "$out"/h264-1080p-gop60.mp4 \
    "$out"/hevc-4k-10bit.mov
