#!/usr/bin/env bash
# The real program with a settings file that is not a regular file, driven
# through its window on a virtual X display:
#   fifo               ~/.config/Sortivo/Sortivo.conf is a FIFO;
#   organisation-fifo  ~/.config/Sortivo.conf, which QSettings also reads, is one;
#   regular            a regular settings file, which is read and written as ever.
# A FIFO must not stop the window from opening, answering and quitting; it is
# named in one line on standard error and left as it is, and nothing is
# written in its place. A folder typed with Enter is remembered, which writes
# the settings.
#   e2e_settings.sh RUN_DIR ARTIFACT_DIR fifo|organisation-fifo|regular
set -euo pipefail

run_dir=$1 artifacts=$2 case=settings-$3
mkdir -p "$artifacts"
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill -9 "$app_pid" 2> /dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/e2e/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh"

home="$work/home"
config="$home/.config"
mkdir -p "$config/Sortivo"
case $3 in
    fifo) special="$config/Sortivo/Sortivo.conf" ;;
    organisation-fifo) special="$config/Sortivo.conf" ;;
    regular) special= ;;
    *) fail "unknown case $3" ;;
esac
if [ -n "$special" ]; then
    mkfifo "$special"
else
    printf '[folders]\noutput=%s\n' "$work/remembered" > "$config/Sortivo/Sortivo.conf"
fi

(cd "$run_dir" && exec env -u XDG_CONFIG_HOME HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= \
    ./sortivo) > "$artifacts/$case-stdout.log" 2> "$artifacts/$case-stderr.log" &
app_pid=$!
wait_for_window "Sortivo 智能人脸识别" 30 > /dev/null || fail "the main window did not open"
sleep 1

# What the output folder field shows: select all, copy.
click 600 660
xdotool key ctrl+a ctrl+c
sleep 0.3
shown=$(xclip -o -selection clipboard 2> /dev/null || true)

type_into 600 660 "$work/typed"
xdotool key Return
sleep 0.5
click 777 691 # 退出
for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2> /dev/null && fail "the window did not quit"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit code $status"

ignored=$(grep -c "设置文件不是一个普通文件" "$artifacts/$case-stderr.log" || true)
if [ -n "$special" ]; then
    [ "$ignored" = 1 ] || fail "standard error names the settings file $ignored times"
    grep -qF "$special" "$artifacts/$case-stderr.log" || fail "standard error does not name $special"
    [ -p "$special" ] || fail "$special is no longer a FIFO"
    written=$(find "$config" -type f)
    [ -z "$written" ] || fail "settings were written beside it: $written"
    echo "$case: the window opened and quit, $special named once and left alone"
else
    [ "$ignored" = 0 ] || fail "a regular settings file was ignored"
    [ "$shown" = "$work/remembered" ] || fail "the remembered output folder was not shown: '$shown'"
    grep -qxF "output=$work/typed" "$config/Sortivo/Sortivo.conf" ||
        fail "the typed folder was not remembered"
    echo "$case: the settings file was read and written"
fi
echo "1 passed, 0 failed"
