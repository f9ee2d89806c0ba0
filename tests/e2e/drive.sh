# shellcheck shell=bash
# Driving the real window on a virtual X display with xdotool, as a person
# would. Sourced by the scripts that start the program; they set $case and
# $artifacts, which fail uses (and may define a fail of their own after it).
# Under xvfb-run with a 1280x1024 screen and no window manager the main window
# opens at the top-left corner, where their coordinates point.

# fail MESSAGE: reports, keeps a screenshot of the whole screen, and ends the test.
fail() {
    echo "FAIL ($case): $*" >&2
    import -window root "$artifacts/$case-failure.png" 2> /dev/null || true
    exit 1
}

# wait_for_window TITLE SECONDS: the window id once a window of that title exists.
wait_for_window() {
    local id
    for _ in $(seq 1 $(($2 * 10))); do
        id=$(xdotool search --name "$1" 2> /dev/null | head -n 1) && [ -n "$id" ] && {
            echo "$id"
            return 0
        }
        sleep 0.1
    done
    return 1
}

click() { xdotool mousemove "$1" "$2" click 1; }

# choose_reference PATH: types PATH into the reference photo's file dialog
# and waits until the dialog has closed.
choose_reference() {
    click 164 691 # 3选取一张包含人脸的基准照片
    wait_for_window "选取一张包含人脸的基准照片" 10 > /dev/null || fail "the file dialog did not open"
    sleep 0.5
    xdotool type --delay 20 "$1"
    xdotool key Return
    for _ in $(seq 1 100); do
        xdotool search --name "选取一张包含人脸的基准照片" > /dev/null 2>&1 || return 0
        sleep 0.1
    done
}

# expect_files FOLDER NAME...: the folder holds exactly these files, beside
# the record of copies a search keeps there.
expect_files() {
    local folder=$1 actual wanted
    shift
    actual=$(cd "$folder" && find . -type f ! -name sortivo-record.csv -printf '%P\n' | sort)
    wanted=$(printf '%s\n' "$@" | sort)
    [ "$actual" = "$wanted" ] || fail "$folder holds [$actual], expected [$wanted]"
}
type_into() { # x y text: replaces a line edit's text
    click "$1" "$2"
    xdotool key ctrl+a
    xdotool type --delay 30 "$3"
}
