#!/usr/bin/env bash
# Measures what the editor costs while it is open: the Standalone app under
# Xvfb, its audio running on ALSA's null device (so the sweep lamp moves),
# for SECONDS each with the window shown at 100 % and at 200 %, and with the
# window unmapped (the editor still exists but draws nothing). Prints the CPU
# time of the app's message thread (where the editor paints), of the whole
# app and of the X server, as a percentage of one core.
# Usage: scripts/editor-cpu.sh [APP] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${1:-$here/build/Halcyra_artefacts/Release/Standalone/Halcyra}"
seconds="${2:-20}"
for tool in Xvfb xdotool; do command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }; done

work="$(mktemp -d)"; xvfb_pid=""; app_pid=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
trap 'stop "$app_pid"; stop "$xvfb_pid"; rm -rf "$work"' EXIT
display=""
for n in $(seq 241 290); do [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && { display=":$n"; break; }; done
Xvfb "$display" -screen 0 2560x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

ticks() { awk '{ print $14 + $15 }' "$1"; } # utime + stime, in clock ticks
hz=$(getconf CLK_TCK)

measure() { # zoom, label, unmap?
    local home="$work/home-$1"
    mkdir -p "$home/.config/Halcyra"
    printf 'pcm.!default {\n    type null\n}\n' >"$home/.asoundrc"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n' >"$home/.config/Halcyra.settings"
    echo "zoom=$1" >"$home/.config/Halcyra/editor.settings"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    local window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --name '^Halcyra$' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break; sleep 0.2
    done
    [ -n "$window" ] || { echo "no window" >&2; exit 1; }
    [ "$3" = unmap ] && xdotool windowunmap "$window"
    sleep 3
    local m0 a0 x0 m1 a1 x1
    m0=$(ticks "/proc/$app_pid/task/$app_pid/stat"); a0=$(ticks "/proc/$app_pid/stat"); x0=$(ticks "/proc/$xvfb_pid/stat")
    sleep "$seconds"
    m1=$(ticks "/proc/$app_pid/task/$app_pid/stat"); a1=$(ticks "/proc/$app_pid/stat"); x1=$(ticks "/proc/$xvfb_pid/stat")
    awk -v l="$2" -v m=$((m1 - m0)) -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v hz="$hz" -v s="$seconds" \
        'BEGIN { printf "%-26s message thread %5.1f %%   whole app %5.1f %%   X server %5.1f %%\n", l, 100*m/hz/s, 100*a/hz/s, 100*x/hz/s }'
    stop "$app_pid"; app_pid=""
}

measure 100 "window unmapped" unmap
measure 100 "window shown at 100 %" show
measure 200 "window shown at 200 %" show
