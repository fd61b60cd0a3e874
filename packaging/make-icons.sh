#!/usr/bin/env bash
# Draws the application icon in the faceplate's colours (the panel's green
# gradient, a cream knob with an ink pointer over a brass scale, and the amber
# sweep lamp) and writes it in the hicolor theme's sizes:
#   OUTDIR/<size>x<size>/apps/halcyra.png
# Usage: packaging/make-icons.sh OUTDIR    (needs ImageMagick: scripts/setup.sh)
set -euo pipefail
out="${1:?usage: make-icons.sh OUTDIR}"
convert=/usr/bin/convert   # ImageMagick's own, whatever else is on PATH
[ -x "$convert" ] || { echo "make-icons: $convert is missing (run scripts/setup.sh)" >&2; exit 1; }

# Palette (ARGB 0xFF......): panelTop, panelBottom, cream, brass, ink, amber.
panel_top='#1F3D2B'; panel_bottom='#132A1D'; cream='#F1E6C8'; brass='#D8B25A'; ink='#1B1B17'; amber='#FFA53A'

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Drawn once at 1024 px and scaled down, so every size is smooth.
n=1024; cx=512; cy=560; scale_r=330; knob_r=250
# The knob's scale: eleven marks from 216 to 504 degrees clockwise from twelve
# o'clock, the first, middle and last longer; the pointer at 30 % of the travel.
marks="$(awk -v cx=$cx -v cy=$cy -v R=$scale_r 'BEGIN {
    pi = atan2(0, -1)
    for (i = 0; i <= 10; i++) {
        a = (216 + i * 28.8) * pi / 180
        major = (i % 5 == 0)
        r0 = 0.86 * R; r1 = (major ? 1.0 : 0.95) * R
        printf "stroke-width %d line %.1f,%.1f %.1f,%.1f ", (major ? 26 : 16),
               cx + r0 * sin(a), cy - r0 * cos(a), cx + r1 * sin(a), cy - r1 * cos(a)
    }
}')"
pointer="$(awk -v cx=$cx -v cy=$cy -v r=$knob_r 'BEGIN {
    pi = atan2(0, -1); a = (216 + 0.3 * 288) * pi / 180
    printf "line %.1f,%.1f %.1f,%.1f", cx + 0.3 * r * sin(a), cy - 0.3 * r * cos(a), cx + 0.85 * r * sin(a), cy - 0.85 * r * cos(a)
}')"

"$convert" -size ${n}x${n} "gradient:${panel_top}-${panel_bottom}" \
    \( -size ${n}x${n} xc:none -fill white -draw "roundrectangle 40,40 983,983 180,180" \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    -fill none -stroke "$brass" -strokewidth 14 -draw "roundrectangle 60,60 963,963 162,162" \
    -stroke "$brass" -draw "stroke-linecap round $marks" \
    -stroke none -fill '#00000073' -draw "circle $((cx + 10)),$((cy + 16)) $((cx + 10)),$((cy + 16 - knob_r))" \
    -fill "$cream" -draw "circle $cx,$cy $cx,$((cy - knob_r))" \
    -fill none -stroke '#1B1B1759' -strokewidth 10 -draw "circle $cx,$cy $cx,$((cy - knob_r))" \
    -stroke "$ink" -strokewidth 44 -draw "stroke-linecap round $pointer" \
    -stroke none -fill '#FFA53A59' -draw "circle 820,190 820,120" \
    -fill "$amber" -draw "circle 820,190 820,146" \
    "$work/master.png"

for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$out/${size}x${size}/apps"
    # -strip: no time stamps, so the same drawing gives the same file.
    "$convert" "$work/master.png" -filter Lanczos -resize ${size}x${size} -strip \
        "PNG32:$out/${size}x${size}/apps/halcyra.png"
done
