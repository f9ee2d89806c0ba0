#!/usr/bin/env bash
# Sets everything up, then starts Sortivo from its run folder, where it finds
# its cascade and model file.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 << 'TEXT'
No display found: Sortivo is a desktop program and needs one.
To run it on a virtual display instead (Debian package xvfb, installed by the set-up):
    xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/run.sh
TEXT
    exit 1
fi

cd "$root/build/run"
exec ./sortivo
