#!/usr/bin/env bash
# Retakes the pictures of docs/ at 1366 × 768 on the simulated station, under Xvfb:
#   docs/panel.png, docs/mapview.png   the demo session (scripts/demo.op) after its map
#   docs/umap.png                       the demo's uniformity map
#   docs/map-report.png                 the demo map's report picture (vrim-map png)
#   docs/scan-in-progress.png           a sample scan half-way, its curves growing
#   docs/status-fault.png               the status area with the electrometer not answering, four notes
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
screen="-screen 0 1366x768x24"
export VRIM_STATION=sim VRIM_TIME_SCALE=${VRIM_TIME_SCALE:-0.01}
unset QT_QPA_PLATFORM

run() {  # run DIR SCRIPT [ENV...]: the program under Xvfb in DIR with the operator script
    local dir=$1 script=$2
    shift 2
    mkdir -p "$dir"
    cp "$root/vrim/vrim_ui.uir" "$root/vrim/refqe.txt" "$dir/"
    (cd "$dir" && env VRIM_OPERATOR="$script" VRIM_USMC_FLASH="$dir/flash.dat" "$@" \
        xvfb-run -a -s "$screen" "$build/bin/vrim" > session.log 2>&1) || echo "note: $script ended with status $?"
}

run "$work/demo" "$root/scripts/demo.op"
cp "$work/demo/panel.png" "$root/docs/panel.png"
cp "$work/demo/map.png" "$root/docs/mapview.png"
cp "$work/demo/umap.png" "$root/docs/umap.png"
QT_QPA_PLATFORM=offscreen "$build/bin/vrim-map" png "$work/demo/map.dat" --wavelength 650 --size 1000x760 \
    -o "$root/docs/map-report.png"

run "$work/scan" "$root/scripts/screenshots.op"
cp "$work/scan/scan-in-progress.png" "$root/docs/scan-in-progress.png"

# The status area with the electrometer not answering and four notes: not homed, a positions file
# shorter than the rows in use, a position beyond the stages' travel, and the map's estimate.
mkdir -p "$work/fault"
printf '30000 124000\n195000 180000\n200000 180000\n1500000 180000\n' > "$work/fault/four.txt"
cat > "$work/fault.op" <<'EOF'
idle
cell 1 5 210000
cell 2 5 180000
file four.txt
press LOAD_POSITIONS
idle
wait 20
screenshot status-fault.png
quit
EOF
run "$work/fault" "$work/fault.op" VRIM_STATION_FAULTS=electrometer:noreply
cp "$work/fault/status-fault.png" "$root/docs/status-fault.png"
echo "pictures retaken in $root/docs"
