#!/bin/sh
# make_bench_photos.sh OUT_DIR [COUNT]
#
# Builds the photo set for bench_search from the test fixture photos: COUNT
# photos (300 by default), a third each at the camera sizes 4000 x 3000,
# 3264 x 2448 and 1920 x 1280, in OUT_DIR/<size>/. Every source is cropped to
# the target's aspect ratio first (cover and crop, so faces keep their shape)
# and then scaled, with a little sensor-like grain so that the files are as
# large as a camera's (about 3.5 MB at 12 megapixels) and cost as much to
# decode. About 15 % of the photos show no face, 60 % one face and 25 %
# several. Needs ImageMagick's convert and identify.
#
# Each source is converted once per size into OUT_DIR/.base; the numbered
# photos are copies of those, so the set is the same on every run and a
# second run with the same COUNT only checks the stamp file and returns.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 OUT_DIR [COUNT]" >&2
    exit 2
fi
out=$1
count=${2:-300}
case $count in
'' | *[!0-9]*)
    echo "make_bench_photos: COUNT must be a number" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
faces=${SORTIVO_FIXTURE_FACES:-$here/../tests/data/faces}
sizes="4000x3000 3264x2448 1920x1280"

for tool in convert identify; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "make_bench_photos: $tool is missing (on Debian: apt-get install imagemagick)" >&2
        exit 1
    fi
done

# One source per line: key, path below the fixture folder, and optionally the
# part of the source to use (WxH+X+Y). The cycle of 20 sets the mix.
sources() {
    cat <<'EOF'
dogs _noface/dlib__dogs.jpg
obama1 obama/fr__obama1.jpg
twopeople _multi/fr__two_people.jpg
biden2 biden/fr__biden2.jpg
alex1 alex_lacamoire/fr__alex_lacamoire1.jpg
suit biden/fr__biden.jpg 970x1100+0+1104
rose1 rose_leslie/fr__rose_leslie_img1.jpg
kitrose _multi/fr__kit_with_rose.jpg
obama2 obama/fr__obama2.jpg
johnsnow kit_harington/fr__johnsnow_test1.jpg
dogs _noface/dlib__dogs.jpg
aleximg1 alex_lacamoire/fr__alex_lacamoire_img1.jpg
solvay _multi/visp__Solvay_conference_1927_Version2_1024x705.jpg
rose2 rose_leslie/fr__rose_leslie_img2.jpg
john1 kit_harington/fr__kit_harington_john1.jpg
anne anne_helene/kpa__anne_helene.jpg
biden biden/fr__biden.jpg 970x1100+0+0
john2 kit_harington/fr__kit_harington_john2.jpg
twopeople _multi/fr__two_people.jpg
alexpng alex_lacamoire/fr__alex-lacamoire.png
EOF
}
cycle=$(sources | wc -l)

stamp=$out/.complete
recipe=$(cksum <"$0" | cut -d' ' -f1)
want="count=$count recipe=$recipe"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    echo "make_bench_photos: $out already holds the set of $count photos"
    exit 0
fi
rm -f "$stamp"
# Pictures made by another version of this script are made again.
if [ -d "$out/.base" ] && [ "$(cat "$out/.base/recipe" 2>/dev/null)" != "$recipe" ]; then
    rm -rf "$out/.base"
    for size in $sizes; do rm -rf "${out:?}/$size"; done
fi
mkdir -p "$out/.base"
echo "$recipe" >"$out/.base/recipe"

# convert's default memory limit sends a 12-megapixel picture to its disk cache.
limits="-limit memory 1GiB -limit map 2GiB"

# make_base KEY SOURCE REGION WIDTH HEIGHT DEST
make_base() {
    if [ -n "$3" ]; then
        region=$3
    else
        region=$(identify -format '%wx%h+0+0' "$2[0]" 2>/dev/null)
    fi
    # WxH+X+Y of the region in the source.
    rw=${region%%x*}
    rest=${region#*x}
    rh=${rest%%+*}
    rest=${rest#*+}
    rx=${rest%%+*}
    ry=${rest#*+}
    if [ $((rw * $5)) -gt $((rh * $4)) ]; then
        # Wider than the target: keep the middle.
        ch=$rh
        cw=$((rh * $4 / $5))
        cx=$((rx + (rw - cw) / 2))
        cy=$ry
    else
        # Taller: portraits have their faces in the upper part, so centre
        # the crop a third of the way down.
        cw=$rw
        ch=$((rw * $5 / $4))
        cx=$rx
        top=$((rh / 3 - ch / 2))
        [ $top -lt 0 ] && top=0
        [ $top -gt $((rh - ch)) ] && top=$((rh - ch))
        cy=$((ry + top))
    fi
    # shellcheck disable=SC2086
    convert $limits "$2[0]" -crop "${cw}x${ch}+${cx}+${cy}" +repage \
        -filter Triangle -resize "${4}x${5}!" \
        -seed 7 -attenuate 0.4 +noise Gaussian -sampling-factor 2x2 -quality 92 \
        "$6.tmp.jpg" 2>/dev/null
    mv "$6.tmp.jpg" "$6"
}

total_done=0
size_index=0
for size in $sizes; do
    width=${size%x*}
    height=${size#*x}
    # A third per size; the remainder goes to the first sizes.
    n=$((count / 3))
    [ $size_index -lt $((count % 3)) ] && n=$((n + 1))
    mkdir -p "$out/.base/$size" "$out/$size"
    i=0
    while [ $i -lt $n ]; do
        line=$(sources | sed -n "$((i % cycle + 1))p")
        # shellcheck disable=SC2086 # the fields of the line
        set -- $line
        key=$1
        base=$out/.base/$size/$key.jpg
        if [ ! -s "$base" ]; then
            if [ ! -r "$faces/$2" ]; then
                echo "make_bench_photos: missing fixture $faces/$2" >&2
                exit 1
            fi
            make_base "$key" "$faces/$2" "${3:-}" "$width" "$height" "$base"
        fi
        name=$(printf '%s/%s/%03d_%s.jpg' "$out" "$size" "$i" "$key")
        [ -s "$name" ] || cp "$base" "$name"
        i=$((i + 1))
    done
    # Photos of a larger set made earlier in the same folder go.
    find "$out/$size" -name '*.jpg' | while read -r photo; do
        number=$(basename "$photo")
        number=$(echo "${number%%_*}" | sed 's/^0*//')
        [ "${number:-0}" -lt "$n" ] || rm -f "$photo"
    done
    total_done=$((total_done + n))
    size_index=$((size_index + 1))
done

echo "$want" >"$stamp"
echo "make_bench_photos: $total_done photos in $out"
