#!/usr/bin/env bash
# Retakes docs/status-page.png: the status page during a time-scaled map on the simulated station,
# as headless Chromium shows it (the test StatusPage.ChromiumShowsThePage takes the picture).
# Usage: scripts/status-page-shot.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
[ -x /usr/bin/chromium ] || bash "$root/scripts/install-deps.sh"
cmake --build "$build" --target vrim test_webstatus
VRIM_STATUS_PAGE_SHOT="$root/docs/status-page.png" QT_QPA_PLATFORM=offscreen \
  "$build/bin/test_webstatus" --gtest_filter=StatusPage.ChromiumShowsThePage
echo "written: docs/status-page.png"
