#!/usr/bin/env bash
# Renders the built-in demo signal through all ten factory programs into
# demo/ (or the folder given as $1): a WAV and a spectrogram PNG each, named
# from the program's index and name (demo/00-seventies-sweep.wav), then
# prints a table of the programs with their output levels.
# Needs a build: scripts/build.sh (or set HALCYRA_RENDER to the program).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/demo}"

find_renderer() {
    local candidate
    for candidate in "${HALCYRA_RENDER:-}" \
                     "${HALCYRA_BUILD_DIR:+$HALCYRA_BUILD_DIR/tools/halcyra-render}" \
                     "$here/build/tools/halcyra-render"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && [ -f "$candidate" ] && { echo "$candidate"; return; }
    done
    # Any other build folder: the most recently built program wins.
    find "$here" -maxdepth 4 -type f -name halcyra-render -perm -u+x -path '*/tools/*' \
         -printf '%T@ %p\n' 2>/dev/null | sort -rn | head -n 1 | cut -d' ' -f2-
}

renderer="$(find_renderer)"
if [ -z "$renderer" ]; then
    echo "demo: no halcyra-render found; build first (scripts/build.sh) or set HALCYRA_RENDER" >&2
    exit 1
fi

mkdir -p "$out"
printf '\033[1m==> Rendering the demo through every program with %s into %s\033[0m\n' \
    "${renderer#$here/}" "${out#$here/}" >&2

# "   3  Tape Through-Zero" lines of the Programs section of --list.
programs="$("$renderer" --list | awk '/^Programs/ { on = 1; next } /^$/ { on = 0 } on')"
[ -n "$programs" ] || { echo "demo: $renderer --list printed no programs" >&2; exit 1; }

rows=()
while read -r index name; do
    slug="$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]' | tr -cs 'a-z0-9' '-' | sed 's/^-*//; s/-*$//')"
    base="$(printf '%02d-%s' "$index" "$slug")"
    wav="$out/$base.wav"
    png="$out/$base.png"

    summary="$("$renderer" --program "$index" --plot "$png" "$wav")"
    peak="$(printf '%s' "$summary" | sed -n 's/.*peak \(.*\) dBFS, RMS.*/\1/p')"
    rms="$(printf '%s' "$summary" | sed -n 's/.*RMS \(.*\) dBFS,.*/\1/p')"
    rows+=("$(printf '%2d  %-20s %10s %10s   %s' "$index" "$name" "$peak" "$rms" "${wav#$here/} (+ .png)")")
done <<< "$programs"

printf '\n%2s  %-20s %10s %10s   %s\n' '#' 'Program' 'Peak dBFS' 'RMS dBFS' 'Output'
printf '%s\n' "${rows[@]}"
