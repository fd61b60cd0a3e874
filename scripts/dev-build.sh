#!/usr/bin/env bash
# For working on the code: builds the given targets in build/ while holding a
# lock, so that several people (or agents) sharing one tree never run two
# builds in the same folder at once. Usage: scripts/dev-build.sh TARGET...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$here"
exec flock "/tmp/halcyra-build.lock" cmake --build "$here/build" --parallel 2 --target "$@"
