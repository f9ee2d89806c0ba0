# shellcheck shell=bash
# Driving the real window on a virtual X display with xdotool, as a person
# would. Sourced by the scripts that start the program; they define fail.
# Under xvfb-run with a 1280x1024 screen and no window manager the main window
# opens at the top-left corner, where their coordinates point.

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
