#!/usr/bin/env bash
# The Standalone app opens a real window under Xvfb: take its screenshot and
# check that it holds the 780 x 420 faceplate (plus the app's title bar), with
# the panel's green at the faceplate's centre.
set -euo pipefail
app="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(mktemp -d)/window.png"
trap 'rm -rf "$(dirname "$out")"' EXIT

bash "$here/scripts/screenshot.sh" "$app" "$out"
size="$(/usr/bin/identify -format '%w %h' "$out")"
read -r width height <<<"$size"
echo "screenshot: ${width} x ${height}"
[ "$width" -ge 780 ] && [ "$width" -le 800 ] || { echo "unexpected width $width"; exit 1; }
[ "$height" -ge 420 ] && [ "$height" -le 480 ] || { echo "unexpected height $height"; exit 1; }

# The faceplate's background between the knobs is a dark green: green above
# red and blue.
y=$((height - 140))
pixel="$(/usr/bin/convert "$out" -format "%[fx:int(255*p{390,$y}.r)] %[fx:int(255*p{390,$y}.g)] %[fx:int(255*p{390,$y}.b)]" info:)"
read -r r g b <<<"$pixel"
echo "pixel at the faceplate's centre: $r $g $b"
[ "$g" -gt "$r" ] && [ "$g" -gt "$b" ] && [ "$g" -lt 120 ] || { echo "not the faceplate's green"; exit 1; }
echo "window ok"
