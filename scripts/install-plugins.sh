#!/usr/bin/env bash
# Copies the built LV2 and VST3 bundles into the user's plug-in folders.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_BUILD_DIR:-$here/build}"
artefacts="$build/Halcyra_artefacts/${HALCYRA_CONFIG:-Release}"
[ -d "$artefacts" ] || artefacts="$build/Halcyra_artefacts"

install_bundle() {
    local src="$1" dest_dir="$2"
    [ -d "$src" ] || { echo "install: missing $src (build first)" >&2; exit 1; }
    mkdir -p "$dest_dir"
    rm -rf "$dest_dir/$(basename "$src")"
    cp -R "$src" "$dest_dir/"
    printf '==> Installed %s\n' "$dest_dir/$(basename "$src")" >&2
}
install_bundle "$artefacts/LV2/Halcyra.lv2" "$HOME/.lv2"
install_bundle "$artefacts/VST3/Halcyra.vst3" "$HOME/.vst3"
