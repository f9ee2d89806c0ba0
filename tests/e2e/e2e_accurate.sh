#!/usr/bin/env bash
# Drives the real program with the accurate mode switched on, as a person
# would, on a virtual X display: ticks 精准模式, types both folders, chooses the
# reference photo, starts the search, closes the completion box and quits.
# Then checks that the output folder holds what `sortivo-cli --accurate` copies
# from the same photos, the stored aligned face, and that the control is
# remembered at the next start.
#   e2e_accurate.sh RUN_DIR FACES_DIR ARTIFACT_DIR
# Run it under xvfb-run with a 1280x1024 screen and no window manager.
set -euo pipefail

run_dir=$1 faces=$2 artifacts=$3 case=accurate
mkdir -p "$artifacts"
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh"

# Photos the standard road misses (tight crops, small faces) beside the usual ones.
photos="$work/photos"
mkdir -p "$photos/家人" "$photos/other"
cp "$faces"/bbt_amy/*.png "$faces"/obama/fr__obama1.jpg "$photos/"
cp "$faces"/_multi/fr__two_people.jpg "$faces"/bbt_leonard/*.png "$photos/家人/"
cp "$faces"/_noface/dlib__dogs.jpg "$faces"/twd_daryl/*.jpg "$photos/other/"
output="$work/output"
home="$work/home"
mkdir -p "$home"

start_program() {
    (cd "$run_dir" && exec env HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= ./sortivo) \
        >> "$artifacts/$case-stdout.log" 2>> "$artifacts/$case-stderr.log" &
    app_pid=$!
    wait_for_window "Sortivo 智能人脸识别" 30 > /dev/null || fail "the main window did not open"
    sleep 1
}

quit_program() {
    click 777 691 # 退出
    local status=0
    wait "$app_pid" || status=$?
    app_pid=
    [ "$status" = 0 ] || fail "exit code $status"
}

: > "$artifacts/$case-stdout.log"
: > "$artifacts/$case-stderr.log"
start_program
click 990 691 # 精准模式
sleep 0.5
type_into 600 629 "$photos"
type_into 600 660 "$output"
choose_reference "$photos/fapi__amy1.png"
# The landmark model and the detector are read on the first use: the
# analysis is done once the aligned face is stored.
for _ in $(seq 240); do
    [ -f "$home/Documents/Sortivo/myface-accurate.png" ] && break
    sleep 0.5
done
sleep 1
import -window root "$artifacts/$case-reference.png"
click 425 691 # 4开始搜索并输出照片
box=$(wait_for_window "已成功完成" 240) || fail "no completion box"
sleep 0.5
import -window root "$artifacts/$case-completed.png"
xdotool key Return
sleep 1
quit_program

stored="$home/Documents/Sortivo/myface-accurate.png"
[ "$(identify -format '%w x %h %m' "$stored" 2> /dev/null)" = "150 x 150 PNG" ] ||
    fail "no 150 x 150 aligned reference face at $stored"
[ "$(stat -c %a "$stored")" = 600 ] || fail "$stored is readable by others"

# The command line in accurate mode copies the very same photos.
cli_output="$work/cli-output"
(cd "$run_dir" && env HOME="$work/cli-home" LC_ALL=C.UTF-8 ./sortivo-cli --accurate \
    --photos "$photos" --output "$cli_output" --reference "$photos/fapi__amy1.png") \
    > "$artifacts/$case-cli.log" 2>&1 || fail "sortivo-cli --accurate failed"
mapfile -t expected < <(cd "$cli_output" && find . -type f ! -name sortivo-record.csv -printf '%P\n' | sort)
[ "${#expected[@]}" -ge 5 ] || fail "the command line found only ${#expected[@]} photos"
expect_files "$output" "${expected[@]}"
for name in "${expected[@]}"; do
    cmp -s "$cli_output/$name" "$output/$name" || fail "$name differs from the command line's copy"
done

# The control is remembered: the next start shows it ticked.
start_program
import -window root "$artifacts/$case-restarted.png"
quit_program
grep -q "accurate=true" "$home/.config"/*/*.conf 2> /dev/null ||
    fail "the accurate mode was not remembered"
echo "$case: ${#expected[@]} photos copied, the same as sortivo-cli --accurate"
echo "1 passed, 0 failed"
