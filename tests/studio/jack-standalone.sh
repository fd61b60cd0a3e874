#!/usr/bin/env bash
# The Standalone app on JACK, checked from outside by the tests' own JACK client.
#   1. A private JACK server on the dummy backend (48 kHz, 256-frame periods, no
#      sound card), under its own name so that no user's server is touched.
#   2. The app under Xvfb with a throw-away home that also holds an ALSA
#      device (ALSA's null device as "default"), as on a machine with a sound
#      card: started fresh, the app takes ALSA and stays off the JACK server.
#   3. JACK chosen in its settings (what the audio settings dialog stores),
#      with the "Manual Notch" program (no sweep, so the processing does not
#      depend on when the signal arrives): the probe finds the client
#      "Halcyra" with two inputs and two outputs, sends a signal through it
#      and compares what comes back with the in-process processor (levels,
#      spectra, and samples after aligning).
#   4. The app quits and saves its settings itself: the file names JACK, and
#      the next start from that file comes up on JACK again.
# Every step has a time limit; the server, the app and Xvfb are stopped on exit.
# Usage: jack-standalone.sh APP PROBE      Exit 77 (skipped) without jackd or Xvfb.
set -euo pipefail
app="$1"
probe="$2"

for tool in jackd Xvfb xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/setup.sh installs jackd2, xvfb and x11-utils)"; exit 77; }
done
[ -x "$app" ] || { echo "no Standalone app at $app"; exit 1; }
[ -x "$probe" ] || { echo "no probe at $probe"; exit 1; }

work="$(mktemp -d)"
jack_pid=""; xvfb_pid=""; app_pid=""
stop() { # pid: SIGTERM, then SIGKILL after 5 s
    local pid="$1"
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$app_pid"; stop "$xvfb_pid"; stop "$jack_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
show_logs() { for f in "$work"/*.log; do echo "--- $(basename "$f")"; tail -n 30 "$f"; done; }
die() { echo "FAILED: $*"; show_logs; exit 1; }

# 1. The server: its name is private to this run; clients find it through
#    JACK_DEFAULT_SERVER. No real-time scheduling, which a test machine may refuse.
export JACK_DEFAULT_SERVER="halcyra-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime --sync --timeout 5000 --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -C 2 -P 2 >"$work/jackd.log" 2>&1 &
jack_pid=$!
up=""
for _ in $(seq 50); do
    kill -0 "$jack_pid" 2>/dev/null || die "jackd exited"
    # The dummy backend's two capture and two playback ports.
    if timeout 5 "$probe" ports system 0.2 >/dev/null 2>&1; then up=1; break; fi
    sleep 0.2
done
[ -n "$up" ] || die "the JACK server did not come up within 10 s"
echo "jack server '$JACK_DEFAULT_SERVER' running (dummy backend, 48000 Hz, 256 frames)"

# 2. A virtual display nobody uses.
display=""
for n in $(seq 141 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || die "no free X display number"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X${display#:}" ] || die "Xvfb did not start"

# The app keeps its settings in ~/.config/Halcyra.settings. The first start:
# a new user whose settings hold only the unmuted input and the plug-in state
# of program 8, and whose ALSA has a device.
home="$work/home"
settings="$home/.config/Halcyra.settings"
mkdir -p "$home/.config"
printf 'pcm.!default {\n    type null\n}\n' >"$home/.asoundrc"
state="$(timeout 30 "$probe" state 8)" || die "cannot make the program's state"
cat >"$settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
SETTINGS

start_app() { # log name; returns once the window is up (the audio device is chosen before it opens)
    HOME="$home" DISPLAY="$display" "$app" >"$work/$1.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 300); do
        kill -0 "$app_pid" 2>/dev/null || die "the app exited"
        xwininfo -display "$display" -root -children 2>/dev/null | grep -q "\"Halcyra\"" && return 0
        sleep 0.1
    done
    die "no Halcyra window within 30 s"
}
quit_app() { # SIGINT is the framework's quit request: the app saves its settings on the way out
    kill -INT "$app_pid"
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && die "the app did not quit within 10 s of SIGINT"
    wait "$app_pid" || die "the app exited with status $?"
    app_pid=""
}

# 2. Fresh: on ALSA, not on the JACK server.
start_app app-fresh
timeout 20 "$probe" ports Halcyra 3 >"$work/fresh.out" 2>&1 && { cat "$work/fresh.out"; die "a fresh start joined JACK without being asked"; }
echo "fresh start: no JACK client (the app took the ALSA device)"
quit_app
grep -q 'name="windowX"' "$settings" || { cat "$settings"; die "the app did not save its settings on quitting"; }

# The user picks JACK with the system ports in the audio settings dialog,
# which stores this device setup.
sed -i 's|<VALUE name="audioSetup"[^>]*/>|<VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="256" audioDeviceInChans="11" audioDeviceOutChans="11"/></VALUE>|' "$settings"
grep -q 'deviceType="JACK"' "$settings" || { cat "$settings"; die "cannot put the JACK choice into the settings"; }
# Without the window's position, which the app writes back only when it saves.
sed -i '/name="window[XY]"/d' "$settings"

# 3. First run: the signal round trip.
start_app app-first
timeout 60 "$probe" compare Halcyra 8 30 | tee "$work/compare.out" \
    || die "the round trip through the app's JACK client failed"
quit_app

# 4. The app wrote its settings itself on quitting, and they name JACK.
grep -q 'name="windowX"' "$settings" || { cat "$settings"; die "the app did not save its settings on quitting"; }
grep -q 'deviceType="JACK"' "$settings" || { cat "$settings"; die "the saved settings do not name JACK"; }
grep -q 'audioOutputDeviceName="system"' "$settings" || { cat "$settings"; die "the saved settings lost the JACK device"; }
echo "settings saved by the app: $(tr -s ' \n' ' ' <"$settings" | grep -o '<DEVICESETUP[^>]*>')"

# The next start, from the app's own file, with the ALSA device still there.
start_app app-second
timeout 40 "$probe" ports Halcyra 30 || die "the second start did not come up on JACK"
quit_app
echo "jack standalone ok"
