#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite headless.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root/build"
# The programs speak the locale's language; the tests expect their own, Chinese,
# unless a test chooses another locale itself.
export LC_ALL=C.UTF-8
ctest --output-on-failure -j "$(nproc)"
