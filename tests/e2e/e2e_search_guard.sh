#!/usr/bin/env bash
# A window search that things happen to while it runs, driven through the real
# window on a virtual X display:
#   keep-face    paused; meanwhile sortivo-cli is refused (which must change no
#                file) and then runs a search for another person (which stores
#                that person's face); resumed, the window still copies only the
#                photos of the person it started with.
#   fifo         a listed photo is replaced by a FIFO: the search skips it and
#                completes, and its summary counts it.
#   folder-gone  the photo folder is removed during the search: the summary
#                says how many photos could not be analysed and that the folder
#                is gone.
# The summary (the completion box's text, also the log's last line) is read
# from the log pane through the clipboard: select all, copy.
#   e2e_search_guard.sh RUN_DIR FACES_DIR ARTIFACT_DIR keep-face|fifo|folder-gone
set -euo pipefail

run_dir=$1 faces=$2 artifacts=$3 case=$4
mkdir -p "$artifacts"
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh"

# Obama is the person searched for; the photos in the root come first, so a
# pause after the first copy leaves both people's photos still to examine.
photos="$work/photos"
mkdir -p "$photos/family/trip" "$photos/other"
cp "$faces"/obama/*.jpg "$photos/"
cp "$faces"/biden/*.jpg "$faces"/_multi/fr__two_people.jpg "$photos/family/"
cp "$faces"/kit_harington/*.jpg "$faces"/rose_leslie/*.jpg "$photos/family/trip/"
cp "$faces"/_noface/dlib__dogs.jpg "$faces"/alex_lacamoire/*.jpg "$photos/other/"
output="$work/output"
home="$work/home"
mkdir -p "$home"
stored="$home/Documents/Sortivo/myface.jpg"

(cd "$run_dir" && exec env HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= ./sortivo) \
    > "$artifacts/$case-stdout.log" 2> "$artifacts/$case-stderr.log" &
app_pid=$!
wait_for_window "Sortivo 智能人脸识别" 30 > /dev/null || fail "the main window did not open"
sleep 1
type_into 600 629 "$photos"
type_into 600 660 "$output"
choose_reference "$faces/obama/fr__obama.jpg"
sleep 1.5

wait_for_first_copy() {
    for _ in $(seq 1 600); do
        [ -n "$(find "$output" -type f 2> /dev/null | head -n 1)" ] && return 0
        sleep 0.05
    done
    fail "nothing was copied"
}

cli() {
    (cd "$run_dir" && env HOME="$home" LC_ALL=C.UTF-8 ./sortivo-cli "$@") \
        >> "$artifacts/$case-cli.log" 2>&1
}

click 425 691 # 4开始搜索并输出照片
wait_for_first_copy
case $case in
    keep-face)
        click 627 691 # 暂停搜索
        sleep 3
        xdotool search --name "已成功完成" > /dev/null 2>&1 && fail "the search completed instead of pausing"
        face_before=$(sha1sum < "$stored")
        # Refused runs: an option given twice, then a photo folder that does not exist.
        status=0
        cli --photos "$photos" --photos "$photos" --output "$work/b" \
            --reference "$faces/biden/fr__biden.jpg" || status=$?
        [ "$status" = 2 ] || fail "an option given twice gave exit code $status"
        status=0
        cli --photos "$work/none" --output "$work/b" --reference "$faces/biden/fr__biden.jpg" ||
            status=$?
        [ "$status" = 6 ] || fail "a missing photo folder gave exit code $status"
        [ "$(sha1sum < "$stored")" = "$face_before" ] || fail "a refused run changed the stored face"
        [ ! -e "$work/b" ] || fail "a refused run created its output folder"
        # A search for another person, which stores that person's face.
        mkdir -p "$work/biden-photos"
        cp "$faces"/biden/*.jpg "$work/biden-photos/"
        cli --photos "$work/biden-photos" --output "$work/b" \
            --reference "$faces/biden/fr__biden.jpg" || fail "the other search failed"
        [ "$(sha1sum < "$stored")" != "$face_before" ] || fail "the other search stored no face"
        click 627 691 # 继续搜索
        expected=(fr__obama.jpg fr__obama1.jpg fr__obama2.jpg fr__obama_small.jpg fr__two_people.jpg)
        ;;
    fifo)
        # Far behind the photo in hand and the one read ahead.
        rm "$photos/other/dlib__dogs.jpg"
        mkfifo "$photos/other/dlib__dogs.jpg"
        expected=(fr__obama.jpg fr__obama1.jpg fr__obama2.jpg fr__obama_small.jpg fr__two_people.jpg)
        expected_summary="AI智能照片整理完毕，共找到5张相似人脸照片；有1张照片未能分析，已跳过"
        ;;
    folder-gone)
        rm -rf "$photos"
        expected=()
        ;;
esac

wait_for_window "已成功完成" 180 > /dev/null || fail "no completion box"
sleep 0.5
import -window root "$artifacts/$case-completed.png"
xdotool key Return
sleep 1
click 500 745 # the log pane
xdotool key ctrl+a
xdotool key ctrl+c
sleep 0.5
summary=$(xclip -o -selection clipboard 2> /dev/null | tail -n 1 | tr -d '\r' || true)
echo "$summary" > "$artifacts/$case-summary.txt"
click 777 691 # 退出
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit code $status"

case $case in
    keep-face)
        expect_files "$output" "${expected[@]}"
        ;;
    fifo)
        expect_files "$output" "${expected[@]}"
        [ "$summary" = "$expected_summary" ] || fail "summary [$summary], expected [$expected_summary]"
        ;;
    folder-gone)
        [[ $summary == *"张照片未能分析，已跳过；照片目录在搜索中已不存在" ]] ||
            fail "the summary [$summary] does not tell that the photo folder went away"
        ;;
esac
echo "$case: passed (${summary:-no summary read})"
echo "1 passed, 0 failed"
