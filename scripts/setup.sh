#!/usr/bin/env bash
# Installs what is missing (Debian 12 packages), then configures and builds the
# program, its run folder (with the model file) and its tests in ./build.
# Quick when nothing changed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

packages=(build-essential cmake pkg-config qtbase5-dev libqt5sql5-sqlite libopencv-dev opencv-data
    libdlib-dev libdlib-data libheif-dev libwebp-dev libopenblas-dev liblapack-dev libjpeg-dev libpng-dev
    xvfb xauth xdotool x11-utils xclip imagemagick clang-format
    fonts-wqy-microhei qttranslations5-l10n qttools5-dev-tools file desktop-file-utils appstream lintian)
command -v npm > /dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo > /dev/null || {
            echo "Installing packages needs root: run this as root or install sudo." >&2
            exit 1
        }
        as_root=(sudo)
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" > /dev/null
fi

export LC_ALL=C.UTF-8
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)"
