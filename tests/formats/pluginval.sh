#!/usr/bin/env bash
# Tracktion's pluginval on a built bundle at its highest strictness, the tests
# in a random order (pluginval prints the order's random start value, and its
# option for that value in HALCYRA_PLUGINVAL_ARGS repeats an order):
#
#   pluginval.sh VST3|LV2 BUNDLE
#
# pluginval is not a Debian package: it is taken from HALCYRA_PLUGINVAL, else
# from shared/tools/pluginval beside the checkout (../shared/tools/pluginval).
# Without it the test is skipped (exit 77).
set -euo pipefail
format="$1"
bundle="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pluginval="${HALCYRA_PLUGINVAL:-$here/../shared/tools/pluginval}"
if [ ! -x "$pluginval" ]; then
  echo "SKIPPED: no pluginval at $pluginval (set HALCYRA_PLUGINVAL)"
  exit 77
fi

# A private home, so that no user plug-in folder or pluginval setting takes
# part; removed afterwards.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"

args=(--strictness-level 10 --timeout-ms 120000 --randomise --output-dir "$scratch")
case "$format" in
  VST3) ;;
  LV2)
    # The framework's LV2 host inside pluginval keeps its own copy of every
    # patch parameter and does not refresh it on a restore, so its state
    # restoration test reads back the values it set itself and fails on any
    # LV2 plug-in with patch parameters. StateRestore.HostEditsAreUndoneByARestore
    # in the format tests shows this host fault and fails when the framework
    # mends it; then drop this line.
    printf 'Plugin state restoration\n' > "$scratch/disabled-tests.txt"
    args+=(--disabled-tests "$scratch/disabled-tests.txt")
    export LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"
    ;;
  *) echo "unknown format $format" >&2; exit 2 ;;
esac
# Word splitting of the extra arguments is intended.
# shellcheck disable=SC2206
args+=(${HALCYRA_PLUGINVAL_ARGS:-})

# One run of pluginval; under gdb where it is installed, so that a crash
# shows the stack of the thread that crashed.
run_pluginval() {
  local log="$1"
  if command -v gdb > /dev/null; then
    HOME="$scratch/home" xvfb-run -a gdb -q -batch -ex run -ex "bt 40" \
      --args "$pluginval" "${args[@]}" --validate "$bundle" > "$log" 2>&1 || true
  else
    local status=0
    HOME="$scratch/home" xvfb-run -a "$pluginval" "${args[@]}" --validate "$bundle" > "$log" 2>&1 || status=$?
    echo "[pluginval exit status $status]" >> "$log"
  fi
  grep -v '^\[New Thread\|^\[Thread .* exited\]' "$log" || true
}

start=$(date +%s)
status=1
for attempt in 1 2; do
  log="$scratch/run-$attempt.log"
  run_pluginval "$log"
  if grep -q '^\[Inferior 1 (process [0-9]*) exited normally\]$\|^\[pluginval exit status 0\]$' "$log"; then
    status=0
    break
  fi
  # pluginval's own VST3 host crashes now and then in its message thread
  # (three in about 25 VST3 runs, in any test, always at one hash-map lookup
  # of pluginval's, with no frame of the plug-in on the crashed stack; most
  # likely the framework's Linux run loop for VST3 plug-ins, whose fd map the
  # plug-in's framework changes from other threads). Such a crash is run once
  # more in a new order; a crash with the plug-in's code on the crashed stack,
  # a second crash, or a failed test fails.
  if [ "$attempt" = 1 ] && grep -q '^\(Thread .*\|Program\) received signal SIG' "$log" \
     && ! sed -n '/received signal SIG/,$p' "$log" | grep -q -i 'halcyra'; then
    echo "pluginval crashed in its own code (no plug-in frame on the crashed stack): running it again"
    continue
  fi
  break
done
echo "pluginval $format: $([ "$status" = 0 ] && echo passed || echo FAILED) after $(( $(date +%s) - start )) s"
exit "$status"
