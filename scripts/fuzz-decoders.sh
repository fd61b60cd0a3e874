#!/usr/bin/env bash
# A longer fuzz run of the renderer's file reading than the one in
# scripts/sanitizer-tests.sh: mutated WAV, AIFF, FLAC, Ogg Vorbis and MP3
# files read through the same code, under AddressSanitizer and
# UndefinedBehaviorSanitizer, each within a time and memory bound. Builds only
# the fuzz program (and the framework modules it needs) in build-asan.
# Usage: scripts/fuzz-decoders.sh [CASES_PER_KIND [START [KIND]]]
#   (default 20000 cases, a start value from the clock, every kind; KIND is
#   wav, aiff, flac, ogg or mp3)
# A crash or hang leaves the file it was reading in build-asan/fuzz-case;
# replay it with: build-asan/tools/halcyra_decoder_fuzz --replay FILE
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_ASAN_BUILD_DIR:-$here/build-asan}"
jobs="${HALCYRA_JOBS:-$(nproc)}"
cases="${1:-20000}"
start="${2:-$(date +%s)}"
kind=()
[ -n "${3:-}" ] && kind=(--kind "$3")
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# A build with debug information: without this ccache keys it to the folder.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

say() { printf '\033[1m==> [fuzz] %s\033[0m\n' "$*" >&2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    say "Configuring ${build#$here/}"
    # As scripts/sanitizer-tests.sh configures it (the two share the folder).
    optimise="-O1 -g1 -DNDEBUG"
    cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimise" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$optimise" \
          -DHALCYRA_SANITIZERS=ON -DHALCYRA_BUILD_TESTS=ON >"$build.configure.log" 2>&1 \
        || { cat "$build.configure.log" >&2; exit 1; }
fi
say "Building halcyra_decoder_fuzz"
cmake --build "$build" --parallel "$jobs" --target halcyra_decoder_fuzz

say "Reading $cases mutated files of ${3:-each} kind, start value $start"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:max_allocation_size_mb=1024:allocator_may_return_null=0:hard_rss_limit_mb=2048"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/tools/halcyra_decoder_fuzz" --cases "$cases" --start "$start" --case-seconds 20 --keep "$build/fuzz-case" "${kind[@]}"
