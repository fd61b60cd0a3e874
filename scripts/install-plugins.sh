#!/usr/bin/env bash
# Copies the built LV2 and VST3 bundles and, when built, the CLAP into the
# user's plug-in folders (~/.lv2, ~/.vst3, ~/.clap), or removes them again.
# Usage: scripts/install-plugins.sh [--remove]
#
# The Debian package (scripts/package.sh) installs the same plug-ins into
# /usr/lib/lv2, /usr/lib/vst3 and /usr/lib/clap. LV2 hosts (lilv) load the first bundle they
# find with a given URI, ~/.lv2 before /usr/lib/lv2, so a copy in the home
# folder shadows the packaged one: keep one of the two. This script says so
# whenever it finds both.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_BUILD_DIR:-$here/build}"
artefacts="$build/Halcyra_artefacts/${HALCYRA_CONFIG:-Release}"
[ -d "$artefacts" ] || artefacts="$build/Halcyra_artefacts"
user_bundles=("$HOME/.lv2/Halcyra.lv2" "$HOME/.vst3/Halcyra.vst3" "$HOME/.clap/Halcyra.clap")
system_bundles=(/usr/lib/lv2/Halcyra.lv2 /usr/local/lib/lv2/Halcyra.lv2 /usr/lib/vst3/Halcyra.vst3 /usr/local/lib/vst3/Halcyra.vst3
                /usr/lib/clap/Halcyra.clap /usr/local/lib/clap/Halcyra.clap)

case "${1:-}" in
    "") ;;
    --remove)
        for b in "${user_bundles[@]}"; do
            if [ -e "$b" ]; then rm -rf "$b"; printf '==> Removed %s\n' "$b" >&2; fi
        done
        exit 0 ;;
    *) echo "usage: scripts/install-plugins.sh [--remove]" >&2; exit 2 ;;
esac

install_bundle() {
    local src="$1" dest_dir="$2"
    [ -e "$src" ] || { echo "install: missing $src (build first)" >&2; exit 1; }
    mkdir -p "$dest_dir"
    rm -rf "$dest_dir/$(basename "$src")"
    cp -R "$src" "$dest_dir/"
    printf '==> Installed %s\n' "$dest_dir/$(basename "$src")" >&2
}
install_bundle "$artefacts/LV2/Halcyra.lv2" "$HOME/.lv2"
install_bundle "$artefacts/VST3/Halcyra.vst3" "$HOME/.vst3"
# The CLAP is one file; a build without the CLAP bridge has none.
if [ -f "$artefacts/CLAP/Halcyra.clap" ]; then
    install_bundle "$artefacts/CLAP/Halcyra.clap" "$HOME/.clap"
else
    printf '==> No CLAP in this build (scripts/setup.sh explains why); ~/.clap left alone\n' >&2
fi

others=()
for b in "${system_bundles[@]}"; do [ -e "$b" ] && others+=("$b"); done
if [ ${#others[@]} -gt 0 ]; then
    owner="$(dpkg -S "${others[0]}" 2>/dev/null | cut -d: -f1 || true)"
    cat >&2 <<NOTE
==> Note: Halcyra is also installed system-wide: ${others[*]}${owner:+ (package $owner)}.
    LV2 hosts load the copy in ~/.lv2 just installed and ignore the system one
    (same URI; lilv takes the first it finds). VST3 and CLAP hosts may list both.
    Keep one of the two:
      use this build:    sudo apt-get remove ${owner:-halcyra}
      use the package:   bash scripts/install-plugins.sh --remove
NOTE
fi
