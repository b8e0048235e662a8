#!/usr/bin/env bash
# Makes the bundled sample movie: our own four-second clip with sound, drawn by ffmpeg's
# test sources (a moving colour pattern and a soft chord).
set -euo pipefail
out="$1"
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
tmp="$out.partial.mov"
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "testsrc2=size=960x540:rate=30:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=4" \
  -filter_complex "[1:a][2:a]amix=inputs=2,volume=0.4[a]" -map 0:v -map "[a]" \
  -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -g 30 \
  -c:a aac -b:a 96k -movflags +faststart "$tmp"
mv "$tmp" "$out"
