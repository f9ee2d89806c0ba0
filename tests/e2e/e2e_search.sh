#!/usr/bin/env bash
# Drives the real program through its window, as a person would, on a virtual
# X display: types both folders, chooses the reference photo in the file dialog,
# starts the search (pausing and resuming it in the "pause" case), closes the
# completion box and quits. Then checks the output folder, the stored reference
# face and the exit code.
#   e2e_search.sh RUN_DIR FACES_DIR ARTIFACT_DIR plain|pause
# Run it under xvfb-run with a 1280x1024 screen and no window manager: the main
# window then opens at the top-left corner, where the coordinates below point.
set -euo pipefail

run_dir=$1 faces=$2 artifacts=$3 case=$4
mkdir -p "$artifacts"
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh"

# Photo tree: obama is the reference person; fr__two_people.jpg shows him with biden.
# The typed paths stay ASCII: xdotool sometimes drops a character it has to map
# to a spare key on the fly. The tree's Chinese folder names come in through
# the program's own listing.
photos="$work/photos 2024"
mkdir -p "$photos/家人/旅行" "$photos/other"
cp "$faces"/obama/*.jpg "$photos/"
cp "$faces"/biden/*.jpg "$faces"/_multi/fr__two_people.jpg "$photos/家人/"
cp "$faces"/kit_harington/*.jpg "$faces"/rose_leslie/*.jpg "$photos/家人/旅行/"
cp "$faces"/_noface/dlib__dogs.jpg "$faces"/_multi/fr__kit_with_rose.jpg \
    "$faces"/alex_lacamoire/*.jpg "$photos/other/"
expected=(fr__obama.jpg fr__obama1.jpg fr__obama2.jpg fr__obama_small.jpg fr__two_people.jpg)
output="$work/output photos"
home="$work/home"
mkdir -p "$home"

# Asked for, each examined face's distance goes to standard error.
(cd "$run_dir" && exec env HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= \
    QT_LOGGING_RULES=sortivo.distance.debug=true ./sortivo) \
    > "$artifacts/$case-stdout.log" 2> "$artifacts/$case-stderr.log" &
app_pid=$!

wait_for_window "Sortivo 智能人脸识别" 30 > /dev/null || fail "the main window did not open"
sleep 1
type_into 600 629 "$photos"
type_into 600 660 "$output"

choose_reference "$photos/fr__obama.jpg"
sleep 1.5 # detection on the full-size reference photo
import -window root "$artifacts/$case-reference.png"

click 425 691 # 4开始搜索并输出照片
if [ "$case" = pause ]; then
    # Pause as soon as the first copy is there: a search of these photos takes
    # only a few seconds.
    for _ in $(seq 1 300); do
        [ -n "$(find "$output" -type f 2> /dev/null | head -n 1)" ] && break
        sleep 0.05
    done
    click 627 691 # 暂停搜索: takes effect after the photo in hand
    sleep 3
    import -window root "$artifacts/$case-paused.png"
    xdotool search --name "已成功完成" > /dev/null 2>&1 && fail "the search completed instead of pausing"
    copied_while_paused=$(find "$output" -type f | wc -l)
    sleep 2
    [ "$(find "$output" -type f | wc -l)" = "$copied_while_paused" ] ||
        fail "photos were still copied while paused"
    click 627 691 # 继续搜索
fi

box=$(wait_for_window "已成功完成" 180) || fail "no completion box"
sleep 0.5
import -window root "$artifacts/$case-completed.png"
xdotool key Return
sleep 1
xdotool search --name "已成功完成" > /dev/null 2>&1 && fail "the completion box did not close"
click 777 691 # 退出
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit code $status"

# The output folder holds exactly the reference person's photos, byte for byte.
expect_files "$output" "${expected[@]}"
for name in "${expected[@]}"; do
    source=$(find "$photos" -name "$name" | head -n 1)
    cmp -s "$source" "$output/$name" || fail "$name differs from its source"
done

stored="$home/Documents/Sortivo/myface.jpg"
[ "$(identify -format '%w x %h' "$stored" 2> /dev/null)" = "150 x 150" ] ||
    fail "no 150 x 150 reference face at $stored"

# Each examined face writes one distance line (asked for at the start); a pause must not examine
# any twice.
faces_examined=$(grep -cE '^sortivo\.distance: [0-9]+\.[0-9]+(e-?[0-9]+)?$' "$artifacts/$case-stderr.log" || true)
echo "$case: ${#expected[@]} photos copied, $faces_examined faces examined, exit code 0"
echo "$faces_examined" > "$artifacts/$case-faces-examined.txt"
if [ "$case" = pause ] && [ -f "$artifacts/plain-faces-examined.txt" ]; then
    [ "$faces_examined" = "$(cat "$artifacts/plain-faces-examined.txt")" ] ||
        fail "examined $faces_examined faces, a search without pause examined $(cat "$artifacts/plain-faces-examined.txt")"
fi
echo "1 passed, 0 failed"
