#!/usr/bin/env bash
# Opens the Standalone app in a virtual X server, waits for its window and
# saves a screenshot of that window (default docs/screenshot.png).
# Usage: scripts/screenshot.sh [APP] [OUTPUT.png]
# HALCYRA_ZOOM=150 (any of the editor's size steps) opens the window at that size.
# Needs xvfb and imagemagick (scripts/setup.sh installs them).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${1:-$here/build/Halcyra_artefacts/Release/Standalone/Halcyra}"
out="${2:-$here/docs/screenshot.png}"
window_name="Halcyra"

# ImageMagick's own tools, by full path: a different "convert" may come first on PATH.
import=/usr/bin/import
convert=/usr/bin/convert

for tool in Xvfb "$import" "$convert"; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$app" ] || { echo "screenshot: no app at $app (build Halcyra_Standalone first)" >&2; exit 1; }

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A display number nobody uses.
display=""
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "screenshot: no free X display number" >&2; exit 1; }

Xvfb "$display" -screen 0 2560x1600x24 -nolisten tcp -br >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"

for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "screenshot: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done

# A throw-away home, so that the app's saved settings neither come from nor go
# to the user's own; no sound card is needed (the app then runs without audio).
# Input stays unmuted there, so that no "input is muted" bar covers the top of
# the plug-in window.
mkdir -p "$work/home/.config"
cat >"$work/home/.config/Halcyra.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
# The editor's size, as a user would have chosen it last.
mkdir -p "$work/home/.config/Halcyra"
echo "zoom=${HALCYRA_ZOOM:-100}" >"$work/home/.config/Halcyra/editor.settings"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

# Wait until the window exists, then give it time to paint its first frames
# (the sweep lamp's timer runs at 30 Hz).
# While no window has that name, import waits for a mouse click instead of
# failing, so every try is cut short.
shot="$work/window.png"
found=""
for _ in $(seq 1 20); do
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; echo "screenshot: the app exited" >&2; exit 1; }
  if timeout 3 "$import" -window "$window_name" "$shot" >/dev/null 2>&1; then
    found=1
    break
  fi
  sleep 0.5
done
[ -n "$found" ] || { cat "$work/app.log" >&2; echo "screenshot: no window named $window_name appeared" >&2; exit 1; }
sleep 2

# Only the window itself, without the rest of the screen.
timeout 10 "$import" -window "$window_name" "$shot"
mkdir -p "$(dirname "$out")"
# Strip the time stamps ImageMagick writes, so the same picture gives the same file.
"$convert" "$shot" -strip "$out"
echo "screenshot: $("$convert" "$out" -format '%wx%h' info:) saved to $out"
