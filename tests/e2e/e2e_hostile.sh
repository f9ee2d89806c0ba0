#!/usr/bin/env bash
# The real program under attack, driven through its window on a virtual X
# display as a careful, hostile user would:
#   - a FIFO chosen as the reference photo is refused at once;
#   - an output folder typed as the photo folder plus "/." is refused;
#   - a matching photo named '..\..\e.jpg' is copied under that very name
#     into the output folder, never two folders above it;
#   - photos already examined are moved away while the search is paused: the
#     resumed search still examines and copies all the others.
# Nothing outside the output folder may change (snapshot before and after).
#   e2e_hostile.sh RUN_DIR FACES_DIR ARTIFACT_DIR
set -euo pipefail

run_dir=$1 faces=$2 artifacts=$3
case=hostile
mkdir -p "$artifacts"
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh"

# Everything under the work folder but the output folder and the photos moved
# on purpose: paths, sizes and contents.
snapshot() {
    (cd "$work" && find . -path ./x/o/s -prune -o -path ./moved -prune -o -path ./home -prune \
        -o -path ./photos -prune -o -path ./fifo -prune -o -print | sort)
    # The photos themselves, wherever the test moved them.
    (cd "$work" && find photos moved -type f -printf '%f %s\n' | sort)
}

photos="$work/photos"
mkdir -p "$photos/z" "$work/x/o" "$work/moved" "$work/fifo" "$work/home"
cp "$faces/obama/fr__obama1.jpg" "$photos/..\\..\\e.jpg"
cp "$faces/obama/fr__obama2.jpg" "$photos/a.jpg"
cp "$faces/obama/fr__obama_small.jpg" "$photos/b.jpg"
cp "$faces/biden/fr__biden.jpg" "$faces/_noface/dlib__dogs.jpg" "$photos/"
cp "$faces/_multi/fr__two_people.jpg" "$faces/kit_harington/fr__johnsnow_test1.jpg" \
    "$faces/rose_leslie/fr__rose_leslie_img1.jpg" "$photos/z/"
cp "$faces/obama/fr__obama2.jpg" "$photos/z/zz.jpg"
mkfifo "$work/fifo/p.jpg"
output="$work/x/o/s"
expected=("..\\..\\e.jpg" a.jpg b.jpg fr__two_people.jpg zz.jpg)
before=$(snapshot)
photo_files=$(find "$photos" -type f | sort)

(cd "$run_dir" && exec env HOME="$work/home" LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= ./sortivo) \
    > "$artifacts/$case-stdout.log" 2> "$artifacts/$case-stderr.log" &
app_pid=$!
wait_for_window "Sortivo 智能人脸识别" 30 > /dev/null || fail "the main window did not open"
sleep 1

# A FIFO as the reference photo: refused at once, the window still answers.
choose_reference "$work/fifo/p.jpg"
wait_for_window "AI提示您" 5 > /dev/null || fail "the FIFO was not refused at once"
import -window root "$artifacts/$case-fifo.png"
xdotool key Return
sleep 0.5

choose_reference "$faces/obama/fr__obama.jpg"
sleep 2

# The photo folder plus "/." as the output folder is the same folder.
type_into 600 629 "$photos"
type_into 600 660 "$photos/."
click 425 691 # 4开始搜索并输出照片
wait_for_window "AI提示您" 10 > /dev/null || fail "the same folder was not refused"
xdotool key Return
sleep 0.5
[ "$(find "$photos" -type f | sort)" = "$photo_files" ] || fail "files were added to the photo folder"

# A search that is paused once two photos are copied; those are moved away.
type_into 600 660 "$output"
click 425 691
for _ in $(seq 1 600); do
    [ "$(find "$output" -type f ! -name sortivo-record.csv 2> /dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
click 627 691 # 暂停搜索
sleep 4
xdotool search --name "已成功完成" > /dev/null 2>&1 && fail "the search completed instead of pausing"
import -window root "$artifacts/$case-paused.png"
for copy in "$output"/*; do
    [ "$(basename "$copy")" = sortivo-record.csv ] && continue
    mv "$photos/$(basename "$copy")" "$work/moved/"
done
click 627 691 # 继续搜索
wait_for_window "已成功完成" 180 > /dev/null || fail "no completion box"
sleep 0.5
import -window root "$artifacts/$case-completed.png"
xdotool key Return
sleep 1
click 777 691 # 退出
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit code $status"

expect_files "$output" "${expected[@]}"
[ ! -e "$work/x/e.jpg" ] || fail "a copy was written two folders above the output folder"
after=$(snapshot)
[ "$before" = "$after" ] || fail "something outside the output folder changed: $(diff <(echo "$before") <(echo "$after") | head -5)"
echo "$case: FIFO refused, same folder refused, ${#expected[@]} photos copied, nothing else changed"
echo "1 passed, 0 failed"
