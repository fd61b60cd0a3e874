#!/usr/bin/env bash
# The Standalone app's window under Xvfb, zoomed by the user: Ctrl '=' / '+'
# and Ctrl '-' resize the window a step at a time, Ctrl '0' goes back to
# 100 %, the right-click menu's "Size" list sets a size, the size is written
# to the user's settings file, and the next start opens at it.
set -euo pipefail
app="$1"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/setup.sh installs xvfb and xdotool)"; exit 77; }
done

work="$(mktemp -d)"
xvfb_pid=""; app_pid=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
cleanup() { stop "$app_pid"; stop "$xvfb_pid"; rm -rf "$work"; }
trap cleanup EXIT

display=""
for n in $(seq 141 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb "$display" -screen 0 2560x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

home="$work/home"
mkdir -p "$home/.config"
cat >"$home/.config/Halcyra.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
settings="$home/.config/Halcyra/editor.settings"

window=""
start_app() {
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --name '^Halcyra$' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log"; echo "the app exited"; exit 1; }
        sleep 0.2
    done
    [ -n "$window" ] || { echo "no window"; exit 1; }
    sleep 1
}

# The window's size: the faceplate plus the app's own title and options bar,
# which stays the same at every zoom.
size() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }
remembered() { sed -n 's/^zoom=//p' "$settings" 2>/dev/null | tail -n 1; }

failures=0
# The app's frame adds a border of a pixel or two around the faceplate and
# its title and options bar above it.
fits() { # got width, got height, faceplate width, faceplate height
    [ $(($1 - $3)) -ge 0 ] && [ $(($1 - $3)) -le 4 ] && [ $(($2 - $4)) -ge 0 ] && [ $(($2 - $4)) -le 60 ]
}
expect_zoom() { # percent, what was done
    local want_w=$((780 * $1 / 100)) want_h=$((420 * $1 / 100)) got w h
    for _ in $(seq 1 25); do
        got="$(size)"
        read -r w h <<<"$got"
        fits "$w" "$h" "$want_w" "$want_h" && break
        sleep 0.2
    done
    if fits "$w" "$h" "$want_w" "$want_h"; then
        echo "ok: $2: window $w x $h (faceplate $want_w x $want_h)"
    else
        echo "FAILED: $2: window $w x $h, expected a faceplate of $want_w x $want_h"; failures=$((failures + 1))
    fi
}
expect_file() { # the file is written once the size has been left alone for a moment
    for _ in $(seq 1 25); do [ "$(remembered)" = "$1" ] && break; sleep 0.2; done
    if [ "$(remembered)" = "$1" ]; then echo "ok: remembered $1 %"; else echo "FAILED: remembered '$(remembered)', expected $1"; failures=$((failures + 1)); fi
}

start_app
expect_zoom 100 "first start, nothing remembered"
read -r w h <<<"$(size)"
# A click on the faceplate's background gives the editor the keyboard focus.
xdotool mousemove --window "$window" 390 $((h - 420 + 80)) click 1
sleep 0.3
key() { xdotool key --clearmodifiers "$1"; sleep 0.5; }
key ctrl+equal;  expect_zoom 125 "Ctrl ="; expect_file 125
key ctrl+plus;   expect_zoom 150 "Ctrl +"
key ctrl+equal;  expect_zoom 175 "Ctrl ="
key ctrl+minus;  expect_zoom 150 "Ctrl -"; expect_file 150
key ctrl+0;      expect_zoom 100 "Ctrl 0"; expect_file 100
key ctrl+minus;  expect_zoom 100 "Ctrl - at the smallest size"

# The right-click menu: "Size", then its list from the keyboard: the second
# step is 125 %.
xdotool mousemove --window "$window" 390 $((h - 420 + 80)) click 3
sleep 0.8
key Down; key Right; key Down; key Return
expect_zoom 125 "Size menu, second item"; expect_file 125
key ctrl+equal; key ctrl+equal; key ctrl+equal
expect_zoom 200 "three steps up"; expect_file 200

stop "$app_pid"; app_pid=""
start_app
expect_zoom 200 "the next start"

echo "damaged" >"$settings"
stop "$app_pid"; app_pid=""
start_app
expect_zoom 100 "a damaged settings file"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "zoom ok"
