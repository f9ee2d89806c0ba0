#!/bin/sh
# make_small_photos.sh OUT_DIR [COUNT]
#
# Builds a set of web-size photos for bench_search from the test fixture
# photos: COUNT photos (240 by default) whose longer side is 320 to 1500
# pixels, as photos saved from the web or a messenger are, in
# OUT_DIR/<longer side>/. Each fixture photo of at least 250 pixels is scaled
# (down, or up to at most three times) to several sizes in turn and saved as a
# JPEG of quality 85. The set is the same on every run; a second run with the
# same COUNT only checks the stamp file and returns. Needs ImageMagick's
# convert.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 OUT_DIR [COUNT]" >&2
    exit 2
fi
out=$1
count=${2:-240}
case $count in
'' | *[!0-9]*)
    echo "make_small_photos: COUNT must be a number" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
faces=${SORTIVO_FIXTURE_FACES:-$here/../tests/data/faces}
sizes="320 480 640 800 1024 1280 1500"

if ! command -v convert >/dev/null 2>&1; then
    echo "make_small_photos: convert is missing (on Debian: apt-get install imagemagick)" >&2
    exit 1
fi

stamp=$out/.complete
recipe=$(cksum <"$0" | cut -d' ' -f1)
want="count=$count recipe=$recipe"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    echo "make_small_photos: $out already holds the set of $count photos"
    exit 0
fi
rm -f "$stamp"
if [ -d "$out/.base" ] && [ "$(cat "$out/.base/recipe" 2>/dev/null)" != "$recipe" ]; then
    rm -rf "$out/.base"
    for size in $sizes; do rm -rf "${out:?}/$size"; done
fi
mkdir -p "$out/.base"
echo "$recipe" >"$out/.base/recipe"
for size in $sizes; do
    rm -rf "${out:?}/$size"
    mkdir -p "$out/$size"
done

# Sources in a fixed order; the thumbnails of 150 pixels are too small to enlarge.
list=$out/.base/sources
find "$faces" -type f \( -name '*.jpg' -o -name '*.png' \) | LC_ALL=C sort |
    while read -r source; do
        longer=$(identify -format '%[fx:max(w,h)]' "$source[0]" 2>/dev/null)
        [ "$longer" -ge 250 ] && echo "$longer $source"
    done >"$list"
sources=$(wc -l <"$list")
if [ "$sources" -eq 0 ]; then
    echo "make_small_photos: no fixture photos in $faces" >&2
    exit 1
fi
set -- $sizes
nsizes=$#

i=0
made=0
while [ $made -lt "$count" ]; do
    line=$(sed -n "$((i % sources + 1))p" "$list")
    longer=${line%% *}
    source=${line#* }
    # Each pass over the sources moves every source on to its next size.
    pick=$(((i / sources + i) % nsizes + 1))
    size=$(echo $sizes | cut -d' ' -f$pick)
    i=$((i + 1))
    [ "$size" -le $((longer * 3)) ] || continue
    key=$(basename "$source" | sed 's/\.[a-z]*$//')
    base=$out/.base/${size}_$key.jpg
    if [ ! -s "$base" ]; then
        convert "$source[0]" -auto-orient -resize "${size}x${size}" -strip -quality 85 \
            "$base.tmp.jpg" 2>/dev/null
        mv "$base.tmp.jpg" "$base"
    fi
    cp "$base" "$(printf '%s/%s/%03d_%s.jpg' "$out" "$size" "$made" "$key")"
    made=$((made + 1))
done

echo "$want" >"$stamp"
echo "make_small_photos: $made photos in $out"
