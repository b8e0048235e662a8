#!/bin/bash
# Makes the canvas probe's media into a work folder (default build/bench), once:
#   canvas-24mp.jpg   6000 × 4000 JPEG, quality 90: flat 200-pixel blocks of known colours
#                     under a light grain, so the probe can read back what it painted
#   canvas-4k-hevc10.mov  3840 × 2160 HEVC Main 10, 2 seconds at 30 fps, the same blocks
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
ls -l "$out"/canvas-24mp.jpg "$out"/canvas-4k-hevc10.mov
