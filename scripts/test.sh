#!/usr/bin/env bash
# Builds everything with the tests and runs every test: the unit and audio
# tests, the real VST3 and LV2 bundles through a host and Debian's LV2 tools,
# then the state, processor, engine and fast-maths tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (skip that last part with
# HALCYRA_SKIP_SANITIZERS=1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$here"
build="${HALCYRA_BUILD_DIR:-$here/build}"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" -DHALCYRA_BUILD_TESTS=ON

say "Running the tests"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"

if [ "${HALCYRA_SKIP_SANITIZERS:-0}" != "1" ] && [ -f "$here/scripts/sanitizer-tests.sh" ]; then
    bash "$here/scripts/sanitizer-tests.sh"
fi
say "All tests passed"
