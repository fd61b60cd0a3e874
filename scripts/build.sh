#!/usr/bin/env bash
# Configures and builds Halcyra (plug-in formats, tools, and by default the
# tests) into build/. Usage: scripts/build.sh [extra cmake -D options...]
# The CLAP plug-in is built when scripts/clap-bridge.sh finds the bridge
# (HALCYRA_CLAP_DIR, ../shared/third_party or third_party), and left out
# otherwise.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_BUILD_DIR:-$here/build}"
jobs="${HALCYRA_JOBS:-$(nproc)}"
# Paths relative to the checkout in ccache's keys: another checkout of the
# project (a clean clone, a worktree) reuses the same cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# The framework's juceaide helper, built while configuring, is a debug build:
# ccache would key its objects to the build folder, and every clean clone
# would compile it again (about 40 s on 2 cores).
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

extra=()
[ -n "${HALCYRA_JUCE_DIR:-}" ] && extra+=("-DHALCYRA_JUCE_DIR=$HALCYRA_JUCE_DIR")
. "$here/scripts/clap-bridge.sh"
if clap_bridge_find "$here"; then
    extra+=("-DHALCYRA_CLAP_DIR=$clap_bridge_dir")
    say "CLAP: building with the bridge in $clap_bridge_dir"
else
    extra+=("-DHALCYRA_CLAP_DIR=")
    say "CLAP skipped: $clap_bridge_why (scripts/setup.sh fetches it)"
fi
generator=()
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)

say "Configuring in ${build#$here/} (the first run also builds JUCE's juceaide helper)"
mkdir -p "$build"
cmake -S "$here" -B "$build" "${generator[@]}" "${extra[@]}" "$@" >"$build/configure-output.log" 2>&1 \
    || { cat "$build/configure-output.log" >&2; exit 1; }
say "Building with $jobs jobs (a first build compiles JUCE, for the plug-in and for the tools: about 6.5 minutes on 2 cores; ccache makes later ones fast)"
cmake --build "$build" --parallel "$jobs"
say "Build finished"
