#!/usr/bin/env bash
# Seeds each fuzz target's corpus from our media fixtures (made here when the fuzz build has
# none yet): fuzz/make-corpus.sh FUZZ_BUILD_DIR. Seeds stay small, so that every run is quick.
# The corpora grow as bench/fuzz.sh runs; seeding again only adds files.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$build/fixtures"
[ -f "$fixtures/.stamp" ] || bash "$here/../tests/fixtures/make-all.sh" "$fixtures"
seeds="$build/seeds"
mkdir -p "$seeds"/{image_load,movie_inspect,quicktime_atoms,gainmap_jpeg,clipboard}

# Copies the files among "$@" no larger than $limit bytes into $dest (content-named, so
# seeding twice adds nothing).
seed() {
    local dest="$1" limit="$2"
    shift 2
    for f in "$@"; do
        [ -f "$f" ] && [ ! -L "$f" ] && [ -r "$f" ] || continue
        [ "$(stat -c %s "$f")" -le "$limit" ] || continue
        cp "$f" "$dest/$(sha1sum "$f" | cut -c1-40)"
    done
}

shopt -s nullglob
images=("$fixtures"/*.png "$fixtures"/*.jpg "$fixtures"/*.jp*g "$fixtures"/*.tif* "$fixtures"/*.hei*
        "$fixtures"/images/* "$fixtures"/bad/*)
movies=("$fixtures"/movies/*.mov "$fixtures"/movies/*.mp4 "$fixtures"/movies/*.m4v
        "$fixtures"/bad/*)
jpegs=("$fixtures"/*.jpg "$fixtures"/images/*.jpg "$fixtures"/bad/*.jpg)

seed "$seeds/image_load" 262144 "${images[@]}"
seed "$seeds/movie_inspect" 1048576 "${movies[@]}"
seed "$seeds/quicktime_atoms" 1048576 "${movies[@]}"
seed "$seeds/gainmap_jpeg" 262144 "${jpegs[@]}"

# The clipboard target reads NUL-separated (format, data) pairs.
clip() { printf '%s\0' "$1" >"$seeds/clipboard/$2"; cat "$3" >>"$seeds/clipboard/$2"; }
one() { for f in "$@"; do [ -f "$f" ] && { echo "$f"; return; }; done; }
png="$(one "$fixtures"/images/rgb.png "$fixtures"/*.png)"
jpg="$(one "$fixtures"/images/photo.jpg "$fixtures"/*.jpg)"
mov="$(one "$fixtures"/movies/asset-bframes.mov "$fixtures"/movies/*.mov)"
[ -n "$png" ] && clip image/png png "$png"
[ -n "$jpg" ] && clip image/jpeg jpeg "$jpg"
[ -n "$mov" ] && clip video/quicktime mov "$mov"
printf 'text/uri-list\0file://%s\r\n' "$png" >"$seeds/clipboard/uri-list"
printf 'text/plain\0hello\0image/tiff\0II*\0' >"$seeds/clipboard/two-formats"
printf 'application/x-qt-image\0\0image/heic\0\0' >"$seeds/clipboard/empty-data"

for target in "$seeds"/*; do
    echo "$(basename "$target"): $(find "$target" -type f | wc -l) seeds"
done
