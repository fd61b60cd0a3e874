#!/usr/bin/env bash
# Builds the thread stress test with ThreadSanitizer in its own folder
# (build-tsan, never the main build/) and runs it: an audio thread processing,
# the message thread saving and restoring states, switching programs and
# opening and closing the editor, and a third thread automating parameters.
# Any report of a data race, a lock-order inversion or a thread leak fails the
# run. The first run compiles the framework once more with the sanitizer
# (about 15 minutes on 2 cores); ccache makes later runs fast.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="${HALCYRA_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}" # debug information: keep the cache keys folder-free

say() { printf '\033[1m==> [threads] %s\033[0m\n' "$*" >&2; }

bash "$here/scripts/setup.sh"

extra=()
[ -n "${HALCYRA_JUCE_DIR:-}" ] && extra+=("-DHALCYRA_JUCE_DIR=$HALCYRA_JUCE_DIR")
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
[ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null && generator=(-G Ninja)

say "Configuring ${build#$here/} (HALCYRA_THREAD_SANITIZER=ON, RelWithDebInfo)"
mkdir -p "$build"
cmake -S "$here" -B "$build" "${generator[@]}" "${launcher[@]}" "${extra[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALCYRA_THREAD_SANITIZER=ON -DHALCYRA_BUILD_TESTS=ON \
      >"$build/configure-output.log" 2>&1 \
    || { cat "$build/configure-output.log" >&2; exit 1; }

say "Building halcyra_threads_tests with $jobs jobs (a first build compiles the framework again)"
started=$SECONDS
cmake --build "$build" --parallel "$jobs" --target halcyra_threads_tests
say "Build finished in $((SECONDS - started)) s"

# halt_on_error: the first report fails the run. Each suppression in the file
# names the framework's reason for it.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$here/tests/threads/tsan.supp ${TSAN_OPTIONS:-}"
say "Running the thread stress test"
started=$SECONDS
"$build/tests/halcyra_threads_tests" "$@"
say "No ThreadSanitizer report ($((SECONDS - started)) s)"
