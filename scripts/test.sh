#!/usr/bin/env bash
# Builds everything with the tests and runs every test: the unit and audio
# tests, the real VST3 and LV2 bundles through a host and Debian's LV2 tools,
# then the state, processor, engine and fast-maths tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (skip that last part with
# HALCYRA_SKIP_SANITIZERS=1). docs/testing.md tells what each stage costs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$here"
build="${HALCYRA_BUILD_DIR:-$here/build}"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" -DHALCYRA_BUILD_TESTS=ON

# Most tests spend their time waiting on other programs (the test hosts,
# Xvfb, the JACK server, pluginval, lintian): at -j2 on 2 cores the run kept
# the processors busy a third of its time. Four at a time at least, then.
# (HALCYRA_TEST_JOBS sets the number.)
test_jobs="$(nproc)"
[ "$test_jobs" -ge 4 ] || test_jobs=4
test_jobs="${HALCYRA_TEST_JOBS:-$test_jobs}"
say "Running the tests, $test_jobs at a time"
log="$build/ctest-output.log"
set +e
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$test_jobs" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || exit "$status"

# A test skips when its tool or the processor feature it checks is missing.
# On a developer's machine that is said and the run goes on; in CI (CI=true) a
# skipped test fails the run, since CI must check everything. The one skip CI
# accepts is the AVX2 copy's check on a processor without AVX2: there is
# nothing to check, and the test says so.
allowed_skips='FastEngine\.WideInstructionCopyGivesTheSameSamples'
skipped="$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep '(Skipped)' \
           | sed -E 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/' | grep -v -x -E "$allowed_skips" || true)"
if [ -n "$skipped" ]; then
    if [ "${CI:-}" = "true" ]; then
        printf 'Skipped in CI, where every test must run:\n%s\n' "$skipped" >&2
        exit 1
    fi
    printf '\033[1m==> Skipped (they fail the run in CI):\033[0m\n%s\n' "$skipped" >&2
fi

if [ "${HALCYRA_SKIP_SANITIZERS:-0}" != "1" ] && [ -f "$here/scripts/sanitizer-tests.sh" ]; then
    bash "$here/scripts/sanitizer-tests.sh"
fi
if [ -n "$skipped" ]; then
    say "All tests that ran passed; some were skipped (above)"
else
    say "All tests passed"
fi
