#!/usr/bin/env bash
# End-to-end speed of halcyra-render, as a user meets it (process start,
# decoding, processing, encoding, exit):
#  1. a 3-minute stereo 44.1 kHz FLAC rendered to FLAC with the default
#     program, best of three runs, as a realtime factor;
#  2. a batch of 4 files of 45 s each with --jobs 1 and with --jobs 2, and
#     the second's time as a fraction of the first's.
# Needs a build (scripts/build.sh) and sox (scripts/setup.sh installs it).
# Usage: bench/render-speed.sh [RENDERER]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
renderer="${1:-${HALCYRA_RENDER:-$here/build/tools/halcyra-render}}"
[ -x "$renderer" ] || { echo "render-speed: no renderer at $renderer; build first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Dense material (FLAC decodes and encodes it at about 600 kb/s): pink
# noise with a sine mixed in, moving in level.
make_input() { # FILE SECONDS
    sox -n -r 44100 -c 2 -b 16 "$1" synth "$2" pinknoise synth "$2" sine mix 220 tremolo 0.3 60 gain -n -6
}
seconds_of() { # COMMAND...: wall time in seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' 
}
best_of_three() {
    local best="" t
    for _ in 1 2 3; do
        t=$(seconds_of "$@")
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

make_input "$work/song.flac" 180
t=$(best_of_three "$renderer" -q "$work/song.flac" "$work/out.flac")
printf '3-minute stereo 44.1 kHz FLAC to FLAC, default program: %.2f s, %.0fx realtime\n' "$t" "$(awk -v t="$t" 'BEGIN { print 180 / t }')"

for i in 1 2 3 4; do make_input "$work/stem$i.flac" 45; done
mkdir -p "$work/one" "$work/two"
t1=$(best_of_three "$renderer" -q --jobs 1 --format flac "$work"/stem?.flac -o "$work/one")
t2=$(best_of_three "$renderer" -q --jobs 2 --format flac "$work"/stem?.flac -o "$work/two")
printf 'batch of 4 x 45 s FLAC to FLAC: --jobs 1 %.2f s, --jobs 2 %.2f s (%.0f %% of one job'"'"'s time)\n' \
    "$t1" "$t2" "$(awk -v a="$t1" -v b="$t2" 'BEGIN { print 100 * b / a }')"
