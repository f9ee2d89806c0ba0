#!/usr/bin/env bash
# The window program without a window: --help and --version print and end,
# and with no display it names the command line instead of aborting.
set -uo pipefail
program=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --help) ||
    fail "--help ended with $?"
grep -q '^Usage: sortivo' <<<"$out" || fail "--help printed: $out"
grep -q 'sortivo-cli' <<<"$out" || fail "--help names no sortivo-cli: $out"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --version) ||
    fail "--version ended with $?"
grep -Eq '^sortivo [0-9]+\.[0-9]+' <<<"$out" || fail "--version printed: $out"

err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] || fail "without a display it ended with $status: $err"
grep -q 'sortivo-cli' <<<"$err" || fail "without a display it said: $err"
echo "1 passed, 0 failed"
