#!/usr/bin/env bash
# bench_people_memory.sh CLI PHOTOS [MULTIPLES] [ROADS]
#
# Peak memory (maximum resident set size, /usr/bin/time -v) of a `CLI --people`
# run for five people and of a single `CLI --reference` run, over libraries of
# k copies of the photos in PHOTOS for each k of MULTIPLES ("1 8" by default),
# on each road of ROADS ("standard accurate" by default): the first search
# (an empty face index) and a repeat on the index it left. The copies are
# real copies under other names in subfolders (a photo with several names is
# listed once, so hard links would not grow the library). The people and
# their reference photos are those of scripts/bench_people.sh. Prints a line
# per run and a Markdown table in MiB.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: $0 CLI PHOTOS [MULTIPLES] [ROADS]" >&2
    exit 2
fi
cli=$(realpath "$1")
photos=$(realpath "$2")
multiples=${3:-1 8}
roads=${4:-standard accurate}
here=$(cd "$(dirname "$0")" && pwd)
faces=${SORTIVO_FIXTURE_FACES:-$here/../tests/data/faces}
[ -x /usr/bin/time ] || {
    echo "bench_people_memory: /usr/bin/time is missing (on Debian: apt-get install time)" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench_people_memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

folder=$scratch/people
while read -r name references; do
    mkdir -p "$folder/$name"
    for reference in $references; do cp "$faces/$reference" "$folder/$name/"; done
done <<'EOF'
alex alex_lacamoire/fr__alex_lacamoire1.jpg alex_lacamoire/fr__alex_lacamoire_img1.jpg
biden biden/fr__biden.jpg biden/fr__biden2.jpg
kit kit_harington/fr__kit_harington_john1.jpg kit_harington/fr__kit_harington_john2.jpg
obama obama/fr__obama.jpg obama/fr__obama1.jpg
rose rose_leslie/fr__rose_leslie_img1.jpg rose_leslie/fr__rose_leslie_img2.jpg
EOF

# As the search lists them: hidden folders (the bench set's .base) are not searched.
mapfile -t sources < <(find "$photos" -mindepth 1 -name '.*' -type d -prune -o -type f \
    \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print | sort)
((${#sources[@]})) || {
    echo "bench_people_memory: no photos in $photos" >&2
    exit 1
}

# library K: K copies of every photo, copy c of photo i as copy-c/c-i-NAME.
library() {
    local k=$1 c i
    local dir=$scratch/library-$k
    if [ ! -d "$dir" ]; then
        for c in $(seq 1 "$k"); do
            mkdir -p "$dir/copy-$c"
            for i in "${!sources[@]}"; do
                cp "${sources[$i]}" "$dir/copy-$c/$c-$i-${sources[$i]##*/}"
            done
        done
    fi
    echo "$dir"
}

# peak LOG HOME COMMAND...: runs COMMAND and prints its peak RSS in MiB.
peak() {
    local log=$1 home=$2
    shift 2
    if ! env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" LC_ALL=C.UTF-8 \
        /usr/bin/time -v -o "$log.time" "$@" </dev/null >"$log" 2>&1; then
        echo "bench_people_memory: failed, see the end of its log:" >&2
        tail -5 "$log" >&2
        exit 1
    fi
    awk -F: '/Maximum resident set size/ { printf "%.1f\n", $2 / 1024 }' "$log.time"
}

results=$scratch/results
: >"$results"
for road in $roads; do
    flags=()
    [ "$road" = accurate ] && flags=(--accurate)
    for k in $multiples; do
        dir=$(library "$k")
        count=$(find "$dir" -type f | wc -l)
        for side in people single; do
            home=$scratch/home-$road-$k-$side
            mkdir -p "$home"
            if [ $side = people ]; then
                chosen=(--people "$folder")
            else
                chosen=(--reference "$folder/obama/fr__obama.jpg" --reference "$folder/obama/fr__obama1.jpg")
            fi
            for pass in first repeat; do
                output=$scratch/out-$road-$k-$side-$pass
                mib=$(peak "$output.log" "$home" "$cli" --photos "$dir" --output "$output" \
                    "${chosen[@]}" "${flags[@]}")
                echo "$road $side $pass, $count photos: $mib MiB"
                echo "$road $side $pass $k $mib" >>"$results"
                rm -rf "$output"
            done
        done
    done
done

n=${#sources[@]}
header="| peak RSS, MiB |"
rule="|---|"
for side in people single; do
    for k in $multiples; do
        header="$header $side, $((k * n)) photos |"
        rule="$rule---:|"
    done
done
echo
echo "$header"
echo "$rule"
for road in $roads; do
    for pass in first repeat; do
        row="| $road, $pass |"
        for side in people single; do
            for k in $multiples; do
                row="$row $(awk -v r="$road" -v s="$side" -v p="$pass" -v k="$k" \
                    '$1 == r && $2 == s && $3 == p && $4 == k { print $5 }' "$results") |"
            done
        done
        echo "$row"
    done
done
