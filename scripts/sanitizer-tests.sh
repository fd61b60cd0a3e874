#!/usr/bin/env bash
# Builds the saved-state, processor, engine, fast-maths and editor tests and the
# renderer's decoder fuzz run with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder (build-asan, never the main
# build/) and runs them. The fuzz run reads a few thousand mutated WAV, AIFF,
# FLAC, Ogg Vorbis and MP3 files through the renderer's reading code, each
# under a time and memory bound; it builds only the framework modules that
# reading needs (scripts/fuzz-decoders.sh runs a longer one). Leaks are reported; any
# undefined behaviour stops the run with a stack trace. The first run compiles
# the framework again (about 5.5 minutes on 2 cores); ccache makes later runs
# fast. docs/testing.md tells what each step costs.
# Usage: scripts/sanitizer-tests.sh [extra gtest arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_ASAN_BUILD_DIR:-$here/build-asan}"
jobs="${HALCYRA_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# This build carries debug information, for which ccache would otherwise key
# every object to the folder it was built in: another checkout of the project
# (a clean clone, a worktree) could then reuse none of it.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

say() { printf '\033[1m==> [sanitizers] %s\033[0m\n' "$*" >&2; }

extra=()
[ -n "${HALCYRA_JUCE_DIR:-}" ] && extra+=("-DHALCYRA_JUCE_DIR=$HALCYRA_JUCE_DIR")
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi

# Optimised with debug information and without the framework's debug
# assertions (NDEBUG): the tests feed damaged input on purpose, which the
# framework's assertions would only log. -O1 and line tables only (-g1): the
# reports keep their stack traces with files and lines, and the build takes
# about half the time it takes at -O2 -g (the framework's largest files and
# the signal path measured 1.6 to 2.4 times as fast to compile).
optimise="-O1 -g1 -DNDEBUG"
say "Configuring ${build#$here/} (HALCYRA_SANITIZERS=ON, RelWithDebInfo at $optimise)"
cmake -S "$here" -B "$build" "${generator[@]}" "${launcher[@]}" "${extra[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALCYRA_SANITIZERS=ON -DHALCYRA_BUILD_TESTS=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimise" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$optimise" \
      >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 1; }

# The editor's tests run headless (no X display): under AddressSanitizer a
# listener that a closed editor left behind, or any other use of its freed
# memory, is a report.
# Listed the longest-running first (they run in this order, beside the fuzz run).
targets=(halcyra_engine_tests halcyra_state_tests halcyra_processor_tests halcyra_editor_tests halcyra_maths_tests)
fuzz=halcyra_decoder_fuzz
say "Building ${targets[*]} with $jobs jobs (a first build compiles the framework again)"
started=$SECONDS
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" "$fuzz"
say "Build finished in $((SECONDS - started)) s"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()

# One test program, its output in <build>/<program>.log.
run_tests() {
    local t="$1"; shift
    # The golden renders hold the release build's samples; this build of the
    # signal path (RelWithDebInfo, instrumented) has not been checked against
    # them, so they run in the main stage only.
    local only=()
    [ "$t" = halcyra_processor_tests ] && only=(--gtest_filter=-GoldenRenders.*)
    "$build/tests/$t" "${only[@]}" "$@"
}

# Memory bound: one allocation over 1 GiB or a resident size over 2 GiB
# stops the run with a report; time bound: the run's own watchdog per case.
run_fuzz() {
    ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=1024:allocator_may_return_null=0:hard_rss_limit_mb=2048" \
        "$build/tools/$fuzz" --cases "${HALCYRA_FUZZ_CASES:-600}" --case-seconds 20 --keep "$build/fuzz-case" \
    && "$build/tools/$fuzz" --replay "$here"/tests/render/fuzz/regressions/*
}

# Prints a finished program's output whole and judges it.
report() {
    local name="$1" status="$2" seconds="$3"
    cat "$build/$name.log"
    if [ "$name" = "$fuzz" ]; then
        if [ "$status" -ne 0 ]; then
            say "$fuzz FAILED (exit $status); the case it stopped on is in ${build#$here/}/fuzz-case"
            failed+=("$fuzz")
        else
            say "$fuzz passed in $seconds s"
        fi
        return
    fi
    # In CI every test must run (as in scripts/test.sh): a skip fails, but
    # for the AVX2 copy's check on a processor without AVX2.
    local skips
    skips="$(grep -F '[  SKIPPED ]' "$build/$name.log" | grep -v -F 'FastEngine.WideInstructionCopyGivesTheSameSamples' \
             | grep -v -E 'test(s)?, listed below' || true)"
    if [ "$status" -ne 0 ]; then
        say "$name FAILED (exit $status)"
        failed+=("$name")
    elif [ -n "$skips" ] && [ "${CI:-}" = "true" ]; then
        say "$name skipped tests, which CI does not accept: $skips"
        failed+=("$name")
    else
        say "$name passed in $seconds s"
    fi
}

# The programs (each one process, mostly on one core) run side by side, $jobs
# at a time, the longest first; each one's output is printed when it ends.
declare -A name_of started_at
finish_one() {
    local pid status=0
    wait -n -p pid || status=$?
    report "${name_of[$pid]}" "$status" "$((SECONDS - ${started_at[$pid]}))"
}
say "Running $fuzz (${HALCYRA_FUZZ_CASES:-600} mutated files of each kind) and ${targets[*]}, $jobs at a time"
running=0
for name in "$fuzz" "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        finish_one
        running=$((running - 1))
    fi
    if [ "$name" = "$fuzz" ]; then
        run_fuzz >"$build/$name.log" 2>&1 &
    else
        run_tests "$name" "$@" >"$build/$name.log" 2>&1 &
    fi
    name_of[$!]="$name"
    started_at[$!]=$SECONDS
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    finish_one
    running=$((running - 1))
done

# The fuzz run's own control, with stand-ins for the decoding child that kill
# themselves: SIGABRT (glibc's heap checks, a decoder's abort) must stop the
# run as a fault; SIGFPE, SIGSEGV and SIGBUS are the guard at work and counted.
say "Checking that $fuzz stops on a decoding child killed by SIGABRT"
stand_ins="$build/fuzz-stand-ins"
mkdir -p "$stand_ins"
control_ok=1
for signal in ABRT FPE SEGV BUS; do
    printf '#!/bin/sh\nkill -%s $$\n' "$signal" >"$stand_ins/$signal.sh"
    chmod +x "$stand_ins/$signal.sh"
    status=0
    output="$("$build/tools/$fuzz" --decoder "$stand_ins/$signal.sh" --cases 3 --kind mp3 --keep "$stand_ins/case" 2>&1)" || status=$?
    if [ "$signal" = ABRT ]; then
        if [ "$status" -ne 1 ] || ! grep -q "FAULT: the decoding child was killed by signal 6" <<<"$output"; then
            echo "a child killed by SIGABRT did not stop the run (exit $status):" >&2; echo "$output" >&2; control_ok=0
        fi
    elif [ "$status" -ne 0 ] || ! grep -Eq '^MP3 +3 +3 +0 +0 +3 ' <<<"$output"; then
        echo "a child killed by SIG$signal was not counted as the guard at work (exit $status):" >&2; echo "$output" >&2; control_ok=0
    fi
done
if [ "$control_ok" -eq 1 ]; then
    say "$fuzz stops on SIGABRT and counts SIGFPE, SIGSEGV and SIGBUS"
else
    say "$fuzz control FAILED"
    failed+=("$fuzz control")
fi

if [ ${#failed[@]} -gt 0 ]; then
    say "Failed under the sanitizers: ${failed[*]}"
    exit 1
fi
say "All sanitizer tests passed"
