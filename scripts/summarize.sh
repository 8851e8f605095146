#!/usr/bin/env bash
# Says what a session wrote into its working directory (default out/): one line per file.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
mapinfo=""
for b in "${VRIM_BUILD:-$root/build}/bin/vrim-mapinfo" "$root/build/bin/vrim-mapinfo"; do
    [ -x "$b" ] && mapinfo=$b && break
done

lines() { wc -l < "$1" | tr -d ' '; }

for f in mcp_positions.txt positions.txt spectrum.txt stopped.dat.json map.dat map.dat.json vrim.log map.png map.csv map.h5 panel.png session.log umap.dat umap.dat.json umap.png umap.h5; do
    p="$out/$f"
    if [ ! -e "$p" ]; then
        echo "$f: missing"
        continue
    fi
    case "$f" in
    mcp_positions.txt | positions.txt)
        echo "$f: $(lines "$p") positions, first $(head -n1 "$p"), last $(tail -n1 "$p")" ;;
    spectrum.txt)
        # Columns: wavelength (0.1 nm), reference current, sample current, reference QE, sample QE.
        awk 'NF == 5 { n++; if ($5 > q) { q = $5; w = $1 } }
             END { printf "spectrum.txt: %d points, sample QE peaks at %.1f nm with %g\n", n, w / 10, q }' "$p" ;;
    map.dat)
        if [ -n "$mapinfo" ]; then
            "$mapinfo" "$p" 2>&1 | awk '/^version:/ { v = $2 } /^points:/ { n = $2 } /^blocks:/ { b = $2 }
                /^QE range:/ { sub(/^QE range: /, ""); q = $0 }
                END { printf "map.dat: version %s, %s blocks of %s points, sample QE %s\n", v, b, n, q }' 
        else
            echo "map.dat: $(stat -c %s "$p") bytes"
        fi ;;
    map.dat.json)
        # The record kept beside the map: state, blocks and the faults counted in them.
        awk '/^  "state":/ { gsub(/[",]/, "", $2); st = $2 }
             /^  "positions":/ { inpos = 1; next }
             inpos && /^  \]/ { inpos = 0 }
             inpos && /^    \[/ { npos++ }
             /^      "index":/ { nb++ }
             /^      "faults":/ { f = $2 + 0; nf += f; if (f > 0) bad++ }
             END { printf "map.dat.json: %s, %d of %d positions in blocks, %d faults in %d blocks\n", st, nb, npos, nf, bad }' "$p" ;;
    stopped.dat.json)
        # The map the fault policy stopped: its state, why, and its blocks.
        awk '/^  "state":/ { gsub(/[",]/, "", $2); st = $2 }
             /^  "stopped_by":/ { sub(/^  "stopped_by": "/, ""); sub(/",?$/, ""); by = $0 }
             /^      "index":/ { nb++ }
             END { printf "stopped.dat.json: %s by %s after %d blocks\n", st, (by == "" ? "?" : by), nb }' "$p" ;;
    vrim.log)
        # Session log: one line per event; FAULT lines name the instrument first.
        awk '{ n++ } / FAULT / { f++ } / started: / { s++ } / map block [0-9]+ written/ { b++ }
             END { printf "vrim.log: %d lines, %d scans, %d map blocks, %d fault lines\n", n, s, b, f }' "$p"
        grep ' FAULT ' "$p" | head -n 3 | cut -c 21- | sed 's/^/  /'
        # The checks before the maps and the fault policy's word.
        grep -E ' (check: |refused: no reference|stopped by the fault policy)' "$p" | cut -c 21- | cut -c 1-160 |
            sed 's/^/  /'
        # The lamp's drift as the map's checks measured it.
        grep ' drift check ' "$p" | cut -c 21- | sed 's/^/  /' ;;

    map.png)
        n=$( [ -e "$out/map-650nm.txt" ] && lines "$out/map-650nm.txt" || echo "?")
        echo "map.png: the map view at 650 nm, sample QE of $n positions with the uniformity figures ($(stat -c %s "$p") bytes)" ;;
    map.csv)
        echo "map.csv: $(( $(lines "$p") - 1 )) rows, one per position and wavelength, header: $(head -n1 "$p" | cut -c1-60)..."
        # Median statistical uncertainty of the QE relative to it (columns sample_qe and sample_qe_u_stat).
        awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "sample_qe") q = i; if ($i == "sample_qe_u_stat") u = i } next }
                 u && $u != "" && $q + 0 > 0 { print 100 * $u / $q }' "$p" | sort -g |
            awk '{ v[n++] = $1 } END { if (n) printf "  median QE statistical uncertainty: %.3g %% of the QE over %d points\n", (n % 2 ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2), n }' ;;
    map.h5)
        if command -v h5ls > /dev/null; then
            echo "map.h5: HDF5 datasets $(h5ls "$p" 2>/dev/null | awk '{ d = $0; sub(/^[^{]*/, "", d); printf "%s%s %s", (n++ ? ", " : ""), $1, d }')"
        else
            echo "map.h5: HDF5, $(stat -c %s "$p") bytes"
        fi ;;
    panel.png)
        echo "panel.png: $(stat -c %s "$p") bytes" ;;
    session.log)
        echo "session.log: $(lines "$p") lines" ;;
    umap.dat)
        # The uniformity map: its blocks hold the chosen wavelengths only.
        if [ -n "$mapinfo" ]; then
            "$mapinfo" "$p" 2>&1 | awk '/^points:/ { n = $2 } /^blocks:/ { b = $2 } /^QE range:/ { sub(/^QE range: /, ""); q = $0 }
                END { printf "umap.dat: uniformity map, %s positions at %s wavelength(s), sample QE %s\n", b, n, q }'
        else
            echo "umap.dat: $(stat -c %s "$p") bytes"
        fi ;;
    umap.dat.json)
        awk '/^  "state":/ { gsub(/[",]/, "", $2); st = $2 } /"UMAP_[XY]_(FROM|TO|STEP)"/ { r = r " " $0 }
             /^      "index":/ { nb++ }
             END { gsub(/[\[\]",]/, "", r); gsub(/ +/, " ", r); printf "umap.dat.json: %s, raster%s; %d blocks with faults\n", st, r, nb }' "$p" ;;
    umap.png)
        n=$( [ -e "$out/umap-650nm.txt" ] && lines "$out/umap-650nm.txt" || echo "?")
        echo "umap.png: the uniformity map at 650 nm, $n positions ($(stat -c %s "$p") bytes)" ;;
    umap.h5)
        echo "umap.h5: HDF5, $(stat -c %s "$p") bytes" ;;
    esac
done
