#!/usr/bin/env bash
# The Debian package as a user meets it: checks it with Debian's validators,
# installs it with apt-get, starts Sortivo as the menu does (the installed menu
# entry's Exec, itself the program, in the user's home: the entry names no
# folder; fresh HOME, clean environment) and by its command from another
# folder, runs a whole search through the window, then purges the package and
# checks that none of its files is left.
#   test_package.sh DEB FACES_DIR ARTIFACT_DIR
# Run it under xvfb-run with a 1280x1024 screen and no window manager. Installing
# needs root; as another user it only validates, and exits 77 (skipped).
set -euo pipefail

deb=$(realpath "$1") faces=$2 artifacts=$3
case=package
title="Sortivo 智能人脸识别照片整理专家 - Velmarin专业版V1.0"
start_picture=$(dirname "${BASH_SOURCE[0]}")/../../assets/info.png
hint_title="AI提示您"
mkdir -p "$artifacts"
work=$(mktemp -d)
installed=
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2> /dev/null
    # A failed run leaves no package behind either.
    [ -n "$installed" ] && apt-get remove --purge -y -qq sortivo > /dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/drive.sh"

[ -f "$deb" ] || fail "no package at $deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed from the binaries, and the font that no binary names.
for needed in libqt5widgets5 libopencv-core406 fonts-wqy-microhei; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed"
done

# --- Validators, on the files as packaged. ---
dpkg-deb -x "$deb" "$work/unpacked"
desktop_files=("$work"/unpacked/usr/share/applications/*.desktop)
metainfo_files=("$work"/unpacked/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "${desktop_files[@]}" || fail "desktop-file-validate reports errors"
appstreamcli validate --no-net "${metainfo_files[@]}" || fail "appstreamcli validate reports errors"
appstreamcli validate-tree --no-net "$work/unpacked" || fail "appstreamcli validate-tree reports errors"
lintian --fail-on error --display-info "$deb" | tee "$artifacts/lintian.txt" ||
    fail "lintian reports errors"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: installing the package needs root (CI runs as root); validators passed"
    exit 77
fi

# ctest runs this test alone (RUN_SERIAL), but another build tree's suite on
# the same machine may run it too: one install at a time, machine-wide.
exec 9> /run/lock/sortivo-package-test.lock
flock -w 900 9 || fail "another package test held the lock for 15 minutes"

# --- Install. An earlier run may have left the package installed. ---
export DEBIAN_FRONTEND=noninteractive
dpkg-query -W -f='${Status}' sortivo 2> /dev/null | grep -q "install ok installed" &&
    apt-get remove --purge -y -qq sortivo > /dev/null
apt-get install -y -q "$deb" > "$artifacts/apt-install.log" 2>&1 ||
    fail "apt-get install failed: $(tail -n 5 "$artifacts/apt-install.log")"
installed=1
dpkg -L sortivo > "$work/files"

desktop=$(grep -E '^/usr/share/applications/[^/]+\.desktop$' "$work/files") ||
    fail "the package installs no menu entry"
entry_key() { sed -n '/^\[Desktop Entry\]/,/^\[/s/^'"$1"'=//p' "$desktop" | head -n 1; }
read -ra command <<< "$(entry_key Exec | sed -E 's/ ?%[fFuUick]//g')"
[ ${#command[@]} -gt 0 ] || fail "no Exec in $desktop"
# The program finds its files from any folder: no launcher, no start folder.
[ -z "$(entry_key Path)" ] || fail "the menu entry still names a start folder: $(entry_key Path)"
file -L "$(command -v "${command[0]}")" | grep -q ELF ||
    fail "the menu entry starts ${command[0]}, not the program itself"
echo "menu entry: Exec=${command[*]}"

# start_program HOME FOLDER COMMAND...: as a desktop starts it, with nothing of
# this shell's environment but the display.
start_program() {
    local home=$1 folder=$2
    shift 2
    mkdir -p "$home"
    (cd "$folder" && exec env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin \
        DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" LANG=C.UTF-8 "$@") \
        >> "$artifacts/$case-program.log" 2>&1 &
    app_pid=$!
}

# check_started HOME FOLDER: the main window open with its start-up picture, no
# hint box, the working folder made, the program still in the folder it was
# started in.
check_started() {
    local id
    for _ in $(seq 1 300); do
        xdotool search --name "$hint_title" > /dev/null 2>&1 &&
            fail "a \"$hint_title\" box (加载人脸模型数据文件失败?) appeared at start-up"
        id=$(xdotool search --name "^Sortivo " 2> /dev/null | head -n 1) && [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || fail "the main window did not open"
    [ "$(xdotool getwindowname "$id")" = "$title" ] ||
        fail "window title \"$(xdotool getwindowname "$id")\", expected \"$title\""
    sleep 1.5
    xdotool search --name "$hint_title" > /dev/null 2>&1 && fail "a \"$hint_title\" box appeared"
    [ -d "$1/Documents/Sortivo" ] || fail "$1/Documents/Sortivo was not created"
    [ "$(readlink "/proc/$app_pid/cwd")" = "$2" ] ||
        fail "the program runs in $(readlink "/proc/$app_pid/cwd"), not in $2"
    # The label shows info.png unscaled at this place of the top-left window.
    import -window root "$artifacts/$case-start.png"
    local differing
    differing=$(convert "$artifacts/$case-start.png" -crop 960x560+38+31 +repage miff:- |
        compare -metric AE -fuzz 5% - "$start_picture" null: 2>&1) || true
    [ "$differing" = 0 ] ||
        fail "the start-up picture is not shown ($differing pixels differ; see $case-start.png)"
}

# quit: presses 退出 and expects exit code 0.
quit() {
    click 777 691
    local status=0
    wait "$app_pid" || status=$?
    app_pid=
    [ "$status" = 0 ] || fail "exit code $status"
}

# --- Started from the menu entry, one whole search. ---
photos="$work/photos"
mkdir -p "$photos/家人"
cp "$faces"/obama/fr__obama1.jpg "$faces"/obama/fr__obama2.jpg "$faces"/biden/fr__biden.jpg \
    "$faces"/_noface/dlib__dogs.jpg "$faces"/rose_leslie/fr__rose_leslie_img1.jpg "$photos/"
cp "$faces"/_multi/fr__two_people.jpg "$photos/家人/"
expected=(fr__obama1.jpg fr__obama2.jpg fr__two_people.jpg)
reference="$work/fr__obama.jpg"
cp "$faces"/obama/fr__obama.jpg "$reference"
output="$work/output"
home="$work/home"

# A desktop starts an entry without a Path in the user's home.
start_program "$home" "$home" "${command[@]}"
check_started "$home" "$home"
type_into 600 629 "$photos"
type_into 600 660 "$output"
choose_reference "$reference"
sleep 1.5 # detection on the full-size reference photo
click 425 691 # 4开始搜索并输出照片
wait_for_window "已成功完成" 180 > /dev/null || fail "no completion box"
sleep 0.5
import -window root "$artifacts/$case-completed.png"
xdotool key Return
sleep 1
quit

expect_files "$output" "${expected[@]}"
for name in "${expected[@]}"; do
    cmp -s "$(find "$photos" -name "$name")" "$output/$name" || fail "$name differs from its source"
done
[ -s "$home/Documents/Sortivo/myface.jpg" ] || fail "no reference face stored in the fresh HOME"
echo "menu entry: window, start-up picture, working folder and a search of ${#expected[@]} photos"

# --- Started by its command from another folder. ---
path_command=$(env -i PATH=/usr/local/bin:/usr/bin:/bin sh -c 'command -v sortivo') ||
    fail "no sortivo command on PATH"
file "$path_command" | grep -q ELF || fail "$path_command is not the program itself"
start_program "$work/home2" "$work" sortivo
check_started "$work/home2" "$work"
quit
echo "command $path_command: window and start-up picture"

# --- Purge: every file of the package gone, and its folders. ---
apt-get remove --purge -y -q sortivo > "$artifacts/apt-remove.log" 2>&1 || fail "apt-get remove failed"
installed=
dpkg-query -W -f='${Status}' sortivo 2> /dev/null | grep -q "installed" && fail "still installed"
left=()
while read -r path; do
    if [ -L "$path" ] || [ -f "$path" ]; then
        left+=("$path")
    elif [ -d "$path" ] && ! dpkg -S "$path" > /dev/null 2>&1 &&
        [ -z "$(find "$path" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
        left+=("$path/")
    elif [ -d "$path" ] && [[ "$path" == */sortivo ]]; then
        left+=("$path/ ($(find "$path" -mindepth 1 | head -n 3 | tr '\n' ' '))")
    fi
done < "$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "purged: none of its $(wc -l < "$work/files") paths left"
echo "1 passed, 0 failed"
