#!/usr/bin/env bash
# Halcyra's LV2 beside other stereo phaser LV2 plug-ins, timed in one run
# by one small host (bench/lv2-speed.c): stereo 48 kHz pink noise, the same
# block size for all, rounds interleaved, best round of each. Optional: not
# part of the test command. The other plug-ins are Debian's:
#   sudo apt-get install liblilv-dev calf-plugins invada-studio-plugins-lv2
# Calf's Phaser is run at 6 stages (its default) and at 12; Invada's stereo
# Phaser has no stage count.
# Usage: bench/lv2-speed.sh [FRAMES [SECONDS [ROUNDS]]]   (256 10 5)
# HALCYRA_LV2 names the bundle to time (default: build/'s); LV2_SPEED_ONLY, if
# set, the one row to time (its label as printed), as bench/lv2-ab.sh does;
# LV2_SPEED_HOST, the host binary to use or build (below).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
frames="${1:-256}" seconds="${2:-10}" rounds="${3:-5}"
bundle="${HALCYRA_LV2:-$here/build/Halcyra_artefacts/Release/LV2/Halcyra.lv2}"
[ -f "$bundle/manifest.ttl" ] || { echo "lv2-speed: no bundle at $bundle; build first" >&2; exit 1; }
pkg-config --exists lilv-0 || { echo "lv2-speed: needs liblilv-dev" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lv2"
# The host, built here unless LV2_SPEED_HOST names one already built (a path
# where it is built on the first call: bench/lv2-ab.sh's many calls share one).
host="${LV2_SPEED_HOST:-$work/lv2-speed}"
[ -x "$host" ] || cc -O2 -o "$host" "$here/bench/lv2-speed.c" $(pkg-config --cflags --libs lilv-0) -lm
# Only this bundle of Halcyra (not an installed copy), and the system's others.
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/Halcyra.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2:/usr/local/lib/lv2"

h=https://halcyra.audio/plugins/halcyra
calf=http://calf.sourceforge.net/plugins/Phaser
invada=http://invadarecords.com/plugins/lv2/phaser/stereo
specs=(
    "Halcyra, program 0|$h"
    "Halcyra, costliest (12 stages, warmth 1, spread 90, F -0.95, depth 1, Tape Flange, triangle)|$h|@$h:stages=3,@$h:warmth=1,@$h:spread=90,@$h:feedback=-0.95,@$h:depth=1,@$h:type=1,@$h:shape=1"
    "Halcyra, program 0 bypassed (enabled off)|$h|enabled=0"
)
have() { lv2ls 2>/dev/null | grep -qx "$1"; }
have "$calf" && specs+=("Calf Phaser, 6 stages|$calf|stages=6" "Calf Phaser, 12 stages|$calf|stages=12")
have "$invada" && specs+=("Invada Phaser (stereo)|$invada")
if [ -n "${LV2_SPEED_ONLY:-}" ]; then
    kept=()
    for s in "${specs[@]}"; do [ "${s%%|*}" = "$LV2_SPEED_ONLY" ] && kept+=("$s"); done
    [ ${#kept[@]} -gt 0 ] || { echo "lv2-speed: no row is labelled '$LV2_SPEED_ONLY'" >&2; exit 1; }
    specs=("${kept[@]}")
fi
printf 'load average %s; %s-frame blocks, best of %s rounds of %s s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$frames" "$rounds" "$seconds"
"$host" "$frames" "$seconds" "$rounds" "${specs[@]}"
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
