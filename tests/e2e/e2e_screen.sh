#!/usr/bin/env bash
# Starts the real program on a small virtual screen, as a laptop has, and
# checks that the whole window lies on the screen and carries its icon; then
# runs a search through the keyboard and keeps a screenshot of the window with
# its log and progress line.
#   e2e_screen.sh RUN_DIR FACES_DIR ARTIFACT_DIR WIDTHxHEIGHT [SCALE]
# Run it under xvfb-run with a screen of WIDTHxHEIGHT and no window manager.
# SCALE is Qt's scale factor (QT_SCALE_FACTOR), as a high-density screen has.
set -euo pipefail

run_dir=$1 faces=$2 artifacts=$3 screen=$4 scale=${5:-1}
case="screen-$screen-x$scale"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh"

screen_width=${screen%x*}
screen_height=${screen#*x}
photos="$work/photos"
output="$work/output"
home="$work/home"
mkdir -p "$photos/people" "$home"
cp "$faces"/obama/fr__obama.jpg "$faces"/obama/fr__obama1.jpg "$faces"/_multi/fr__two_people.jpg \
    "$faces"/_noface/dlib__dogs.jpg "$faces"/biden/fr__biden2.jpg "$photos/people/"

(cd "$run_dir" && exec env HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= \
    QT_SCALE_FACTOR="$scale" ./sortivo) \
    > "$artifacts/$case-stdout.log" 2> "$artifacts/$case-stderr.log" &
app_pid=$!

id=$(wait_for_window "Sortivo 智能人脸识别" 30) || fail "the main window did not open"
sleep 1.5

# The whole window on the screen (no window manager: no frame of its own).
geometry() { xwininfo -id "$id" | awk -v key="$1" -F: '$1 ~ key {gsub(/ /, "", $2); print $2}'; }
x=$(geometry "Absolute upper-left X") y=$(geometry "Absolute upper-left Y")
width=$(geometry "Width") height=$(geometry "Height")
echo "$case: window ${width}x${height} at $x,$y on a ${screen_width}x${screen_height} screen"
((x >= 0 && y >= 0 && x + width <= screen_width && y + height <= screen_height)) ||
    fail "the window ${width}x${height}+$x+$y does not fit the ${screen} screen"

# Its icon, and its tie to the menu entry.
icon=$(xprop -id "$id" _NET_WM_ICON)
[[ "$icon" == *"_NET_WM_ICON(CARDINAL)"* ]] || fail "the window has no icon"

# A search through the keyboard alone: the photo folder field (second in the
# focus chain), Enter, the output folder field, Enter, then the reference
# photo's dialog and the start button.
xdotool windowfocus --sync "$id"
xdotool key Tab ctrl+a
xdotool type --delay 20 "$photos"
xdotool key Return ctrl+a # Enter moved on to the output folder field
xdotool type --delay 20 "$output"
xdotool key Return # and on to 3选取一张包含人脸的基准照片
xdotool key space
wait_for_window "选取一张包含人脸的基准照片" 10 > /dev/null || fail "the file dialog did not open"
sleep 0.5
import -window root "$artifacts/$case-dialog.png" # Qt's own dialog, in Chinese
xdotool type --delay 20 "$faces/obama/fr__obama_small.jpg"
xdotool key Return
sleep 2
xdotool windowfocus --sync "$id"
xdotool key Tab space # 4开始搜索并输出照片
box=$(wait_for_window "已成功完成" 120) || fail "no completion box"
sleep 0.5
xdotool windowfocus --sync "$box"
xdotool key Return
sleep 1
import -window root "$artifacts/$case.png"

grep -qE '(^|: )[0-9]+\.[0-9]+(e-?[0-9]+)?$' "$artifacts/$case-stderr.log" &&
    fail "face distances on standard error although nobody asked for them"
copies=$(find "$output" -type f ! -name sortivo-record.csv | wc -l)
[ "$copies" -ge 2 ] || fail "$copies photos copied, expected at least 2"
echo "$case: $copies photos found, screenshot $artifacts/$case.png"
echo "1 passed, 0 failed"
