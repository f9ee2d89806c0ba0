#!/usr/bin/env bash
# bench_people.sh CLI PHOTOS [ROUNDS] [ROADS]
#
# Times one `CLI --people` run for five people against five `CLI --reference`
# runs, one per person, over the photo folder PHOTOS (for instance the set of
# scripts/make_bench_photos.sh), on each road of ROADS ("standard accurate" by
# default), ROUNDS times (3 by default). Each person has two reference photos
# from the test fixtures, all five of them people of the bench photos.
#
# "first" starts from an empty face index (a fresh HOME); of the five single
# runs only the first is then cold, the others use the index it left, as a
# user's five runs one after the other would. "repeat" runs the same again on
# the index the first left. Every run writes into a fresh output folder. The
# two sides are interleaved, and which one goes first alternates by round.
# Prints a line per measurement, then a Markdown table of the medians: wall
# and CPU time (user + system) in seconds. After the first round it checks
# that each person's folder of the --people run holds exactly the copies of
# that person's single run.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: $0 CLI PHOTOS [ROUNDS] [ROADS]" >&2
    exit 2
fi
cli=$(realpath "$1")
photos=$(realpath "$2")
rounds=${3:-3}
roads=${4:-standard accurate}
here=$(cd "$(dirname "$0")" && pwd)
faces=${SORTIVO_FIXTURE_FACES:-$here/../tests/data/faces}
[ -x /usr/bin/time ] || {
    echo "bench_people: /usr/bin/time is missing (on Debian: apt-get install time)" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench_people.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One person a line: the folder name, then their reference photos below the fixtures.
people() {
    cat <<'EOF'
alex alex_lacamoire/fr__alex_lacamoire1.jpg alex_lacamoire/fr__alex_lacamoire_img1.jpg
biden biden/fr__biden.jpg biden/fr__biden2.jpg
kit kit_harington/fr__kit_harington_john1.jpg kit_harington/fr__kit_harington_john2.jpg
obama obama/fr__obama.jpg obama/fr__obama1.jpg
rose rose_leslie/fr__rose_leslie_img1.jpg rose_leslie/fr__rose_leslie_img2.jpg
EOF
}
folder=$scratch/people
while read -r name references; do
    mkdir -p "$folder/$name"
    for reference in $references; do cp "$faces/$reference" "$folder/$name/"; done
done < <(people)

# timed LOG HOME ARGUMENTS...: runs CLI over the photos with ARGUMENTS and
# prints "wall cpu" in seconds; a failed run ends the bench. HOME, fresh for
# each side of a round, holds its face index (Documents/Sortivo).
timed() {
    local log=$1 home=$2
    shift 2
    if ! /usr/bin/time -f '%e %U %S' -o "$log.time" \
        env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" LC_ALL=C.UTF-8 \
        "$cli" --photos "$photos" "$@" </dev/null >"$log" 2>&1; then
        echo "bench_people: failed, see the end of its log:" >&2
        tail -5 "$log" >&2
        cat "$log.time" >&2
        exit 1
    fi
    awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$log.time"
}

# people_run HOME OUTPUT ROADFLAG...: one --people run.
people_run() {
    local home=$1 output=$2
    shift 2
    timed "$output.log" "$home" --output "$output" --people "$folder" "$@"
}

# singles_run HOME OUTPUT ROADFLAG...: one run per person, their times summed.
singles_run() {
    local home=$1 output=$2
    shift 2
    local times=() name references arguments reference measured
    while read -r name references; do
        arguments=()
        for reference in $references; do arguments+=(--reference "$folder/$name/${reference##*/}"); done
        measured=$(timed "$output-$name.log" "$home" --output "$output/$name" \
            "${arguments[@]}" "$@")
        times+=("$measured")
    done < <(people)
    printf '%s\n' "${times[@]}" | awk '{ w += $1; c += $2 } END { printf "%.2f %.2f\n", w, c }'
}

# The copies of each person's single run are those in their --people folder.
same_copies() {
    local people_output=$1 singles_output=$2 name
    while read -r name _; do
        if ! diff -r -x sortivo-record.csv "$people_output/$name" "$singles_output/$name" >/dev/null; then
            echo "bench_people: $name's copies differ between the --people run and the single run" >&2
            exit 1
        fi
        echo "  $name: $(find "$people_output/$name" -type f | wc -l) copies, the same in both"
    done < <(people)
}

results=$scratch/results
: >"$results"
for round in $(seq 1 "$rounds"); do
    for road in $roads; do
        flags=()
        [ "$road" = accurate ] && flags=(--accurate)
        sides="people singles"
        [ $((round % 2)) -eq 0 ] && sides="singles people"
        for side in $sides; do
            home=$scratch/home-$round-$road-$side
            mkdir -p "$home"
            for pass in first repeat; do
                output=$scratch/out-$round-$road-$side-$pass
                measured=$("${side}_run" "$home" "$output" "${flags[@]}")
                read -r wall cpu <<<"$measured"
                echo "round $round $road $side $pass: wall $wall s, CPU $cpu s"
                echo "$road $pass $side $wall $cpu" >>"$results"
            done
        done
        if [ "$round" -eq 1 ]; then
            same_copies "$scratch/out-1-$road-people-first" "$scratch/out-1-$road-singles-first"
        fi
        rm -rf "$scratch"/out-"$round"-"$road"-*
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cell() { # ROAD PASS SIDE COLUMN(4 wall, 5 cpu)
    awk -v r="$1" -v p="$2" -v s="$3" -v c="$4" '$1 == r && $2 == p && $3 == s { print $c }' \
        "$results" | median
}

# As the search lists them: hidden folders (the bench set's .base) are not searched.
count=$(find "$photos" -mindepth 1 -name '.*' -type d -prune -o -type f \
    \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print | wc -l)
echo
echo "| $count photos, medians of $rounds | \`--people\`, 5 people | 5 single runs | single runs / people |"
echo "|---|---:|---:|---:|"
for road in $roads; do
    for pass in first repeat; do
        pw=$(cell "$road" "$pass" people 4) pc=$(cell "$road" "$pass" people 5)
        sw=$(cell "$road" "$pass" singles 4) sc=$(cell "$road" "$pass" singles 5)
        awk -v road="$road" -v pass="$pass" -v pw="$pw" -v pc="$pc" -v sw="$sw" -v sc="$sc" 'BEGIN {
            printf "| %s, %s: wall / CPU | %.2f s / %.2f s | %.2f s / %.2f s | %.2f× / %.2f× |\n",
                road, pass, pw, pc, sw, sc, sw / pw, sc / pc }'
    done
done
