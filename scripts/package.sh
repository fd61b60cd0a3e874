#!/usr/bin/env bash
# Builds the Debian package halcyra_<version>_<arch>.deb from the release build:
#   /usr/lib/lv2/Halcyra.lv2, /usr/lib/vst3/Halcyra.vst3, /usr/lib/clap/Halcyra.clap
#   (when the build has the CLAP), /usr/bin/halcyra (the stand-alone app),
#   /usr/bin/halcyra-render, the desktop entry and icons, man pages, copyright,
#   changelog and notes, dependencies from dpkg-shlibdeps.
#
# Usage: scripts/package.sh [--out DIR] [--no-build]
#   --out DIR    where the .deb goes (default: dist/)
#   --no-build   package what is built already instead of building the
#                packaged targets first
# The build folder is build/ (or HALCYRA_BUILD_DIR); it must be a Release build.
# Nothing is installed: try the result with  sudo apt-get install ./dist/halcyra_*.deb
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALCYRA_BUILD_DIR:-$here/build}"
out="$here/dist"
do_build=1

while [ $# -gt 0 ]; do
    case "$1" in
        --out) [ $# -ge 2 ] || { echo "package: --out needs a folder" >&2; exit 2; }; out="$2"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "package: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
die() { echo "package: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps strip gzip /usr/bin/convert; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done

render_man="$here/tools/render/halcyra-render.1"
[ -f "$render_man" ] || die "no man page for halcyra-render at ${render_man#$here/}: the renderer's sources carry it, and the package needs it"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
with_clap() { [ -f "$build/CMakeCache.txt" ] && [ -n "$(cache_value HALCYRA_CLAP_DIR)" ]; }

if [ "$do_build" = 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        say "No build in ${build#$here/}: configuring a release build"
        HALCYRA_BUILD_DIR="$build" CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" bash "$here/scripts/build.sh" \
            -DCMAKE_BUILD_TYPE=Release -DHALCYRA_BUILD_TESTS=OFF
    fi
    say "Building the packaged targets in ${build#$here/}"
    targets=(Halcyra_LV2 Halcyra_VST3 Halcyra_Standalone halcyra-render)
    with_clap && targets+=(Halcyra_CLAP)
    CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" cmake --build "$build" --parallel "${HALCYRA_JOBS:-$(nproc)}" \
        --target "${targets[@]}"
fi

[ -f "$build/CMakeCache.txt" ] || die "no build in $build (run scripts/build.sh)"
build_type="$(cache_value CMAKE_BUILD_TYPE)"
[ "$build_type" = Release ] || die "$build is a '$build_type' build; the package is made from a Release build"
version="$(cache_value CMAKE_PROJECT_VERSION)"
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "cannot read the project version from $build/CMakeCache.txt"
arch="$(dpkg --print-architecture)"

artefacts="$build/Halcyra_artefacts/Release"
[ -d "$artefacts" ] || artefacts="$build/Halcyra_artefacts"
lv2="$artefacts/LV2/Halcyra.lv2"
vst3="$artefacts/VST3/Halcyra.vst3"
app="$artefacts/Standalone/Halcyra"
render="$build/tools/halcyra-render"
clap=""
with_clap && clap="$artefacts/CLAP/Halcyra.clap"
for f in "$lv2/manifest.ttl" "$vst3" "$app" "$render" $clap; do
    [ -e "$f" ] || die "missing ${f#$here/} (build first, or drop --no-build)"
done
grep -q 'rdfs:comment' "$lv2/manifest.ttl" || die "$lv2/manifest.ttl has no preset comments (a stale build?)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
umask 022
say "Staging halcyra $version ($arch)"

install -d "$root/usr/lib/lv2" "$root/usr/lib/vst3" "$root/usr/bin" \
    "$root/usr/share/applications" "$root/usr/share/man/man1" "$root/usr/share/doc/halcyra" \
    "$root/usr/share/lintian/overrides" "$root/DEBIAN"
cp -R "$lv2" "$root/usr/lib/lv2/"
cp -R "$vst3" "$root/usr/lib/vst3/"
if [ -n "$clap" ]; then
    install -d "$root/usr/lib/clap"
    install -m 644 "$clap" "$root/usr/lib/clap/Halcyra.clap"
fi
install -m 755 "$app" "$root/usr/bin/halcyra"
install -m 755 "$render" "$root/usr/bin/halcyra-render"

# Plug-in modules are loaded, never run: not executable. Debug symbols and the
# compiler's notes go, as Debian's own packaging does.
find "$root/usr/lib" -type d -exec chmod 755 {} +
find "$root/usr/lib" -type f -exec chmod 644 {} +
while IFS= read -r -d '' so; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$so"
done < <(find "$root/usr/lib" -type f \( -name '*.so' -o -name '*.clap' \) -print0)
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/halcyra" "$root/usr/bin/halcyra-render"

install -m 644 "$here/packaging/halcyra.desktop" "$root/usr/share/applications/halcyra.desktop"
bash "$here/packaging/make-icons.sh" "$root/usr/share/icons/hicolor"

gzip -9n -c "$here/packaging/halcyra.1" > "$root/usr/share/man/man1/halcyra.1.gz"
gzip -9n -c "$render_man" > "$root/usr/share/man/man1/halcyra-render.1.gz"
install -m 644 "$here/packaging/copyright" "$root/usr/share/doc/halcyra/copyright"
install -m 644 "$here/packaging/README.Debian" "$root/usr/share/doc/halcyra/README.Debian"
gzip -9n -c "$here/packaging/changelog" > "$root/usr/share/doc/halcyra/changelog.gz"
install -m 644 "$here/packaging/lintian-overrides" "$root/usr/share/lintian/overrides/halcyra"
find "$root/usr/share" -type f -exec chmod 644 {} +

# Dependencies of every ELF file, as dpkg-shlibdeps finds them (it wants a
# debian/control beside it to know the package).
mkdir -p "$work/src/debian"
printf 'Source: halcyra\n\nPackage: halcyra\nArchitecture: any\n' > "$work/src/debian/control"
mapfile -d '' elves < <(find "$root/usr" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -print0)
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log")" \
    || { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
grep -v '^$' "$work/shlibdeps.log" >&2 || true
depends="${shlibs#shlibs:Depends=}"
[ -n "$depends" ] && [ "$depends" != "$shlibs" ] || die "dpkg-shlibdeps gave no dependencies: '$shlibs'"
# The window's title face is DejaVu Serif Bold Italic.
depends="$depends, fonts-dejavu-extra"

installed_size="$(du -sk --apparent-size "$root/usr" | cut -f1)"
if [ -n "$clap" ]; then formats="LV2, VST3, CLAP"; plugins="LV2, VST3 and CLAP"
else formats="LV2, VST3"; plugins="LV2 and VST3"; fi
cat > "$root/DEBIAN/control" <<CONTROL
Package: halcyra
Version: $version
Architecture: $arch
Maintainer: Halcyra Audio <support@halcyra.audio>
Installed-Size: $installed_size
Depends: $depends
Suggests: jackd
Provides: lv2-plugin, vst3-plugin
Section: sound
Priority: optional
Homepage: https://halcyra.audio
Description: stereo phaser and through-zero tape flanger (${formats}, JACK)
 Halcyra is a stereo phase shifter: 4, 6, 8 or 12 all-pass stages per
 channel swept by a sine or triangle LFO around a manual frequency, with
 signed feedback, a stereo spread of the LFO phase and a warmth control.
 Beside it runs a through-zero tape flanger, and the Type control
 crossfades between the two.
 .
 This package contains the ${plugins} plug-ins with ten factory
 programs, the stand-alone application (ALSA or JACK) and halcyra-render,
 which renders audio files through the effect from the command line.
CONTROL
( cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum ) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/halcyra_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
say "Built $deb"
echo "$deb"
