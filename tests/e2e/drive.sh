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
type_into() { # x y text: replaces a line edit's text
    click "$1" "$2"
    xdotool key ctrl+a
    xdotool type --delay 30 "$3"
}
