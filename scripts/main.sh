#!/usr/bin/env bash
# The main job: set up, build, install the LV2 and VST3 bundles into the user's
# plug-in folders, then render the built-in demo through every factory program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$here"

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" -DHALCYRA_BUILD_TESTS=OFF
bash "$here/scripts/install-plugins.sh"
bash "$here/scripts/demo.sh"
