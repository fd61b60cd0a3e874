#!/usr/bin/env bash
# Prepares a fresh Debian machine to build Halcyra: system packages, then the
# JUCE 8 source (Debian's juce 8.0.6+ds-2 source package, checked by sha256),
# unpacked into third_party/ (git-ignored). Safe to run again: every step is
# skipped when its result is already there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
third="$here/third_party"
juce_version="8.0.6+ds-2"
juce_dsc="juce_${juce_version}.dsc"
juce_dsc_sha256="875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58"
juce_dir="$third/juce-8.0.6+ds"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Our own fixes to the framework (patches/juce/*.patch, each saying what it
# mends), applied on top of Debian's. A patch already in place is left alone,
# so this can run on every setup.
apply_juce_patches() {
  local dir="$1" p
  for p in "$here"/patches/juce/*.patch; do
    [ -f "$p" ] || continue
    if patch -d "$dir" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1; then
      continue
    elif patch -d "$dir" -p1 -N --dry-run -s -f <"$p" >/dev/null 2>&1; then
      patch -d "$dir" -p1 -N -s -f <"$p"
      say "Applied ${p#$here/}"
    else
      echo "setup: ${p#$here/} does not apply to $dir" >&2
      exit 1
    fi
  done
}

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev patch
  libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev
  libjpeg-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lv2-dev sordi lilv-utils
  xvfb xauth x11-apps x11-utils imagemagick
  libflac-dev libvorbis-dev libogg-dev flac vorbis-tools lame mpg123 sox
  libjack-jackd2-dev jackd2
  lintian man-db
  fonts-dejavu-extra fonts-liberation2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "Installing system packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_if_needed apt-get update -q
  sudo_if_needed apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "System packages: all present"
fi

if [ -n "${HALCYRA_JUCE_DIR:-}" ]; then
  say "Using JUCE from HALCYRA_JUCE_DIR=$HALCYRA_JUCE_DIR (no download, not patched here)"
  for p in "$here"/patches/juce/*.patch; do
    patch -d "$HALCYRA_JUCE_DIR" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1 \
      || echo "setup: warning: ${p#$here/} is not applied to $HALCYRA_JUCE_DIR" >&2
  done
  exit 0
fi

if [ -f "$juce_dir/CMakeLists.txt" ] && [ -f "$juce_dir/.halcyra-unpacked" ]; then
  say "JUCE source: already unpacked in ${juce_dir#$here/}"
  apply_juce_patches "$juce_dir"
  exit 0
fi

mkdir -p "$third/apt/lists/partial" "$third/apt/cache/archives/partial" "$third/download"

# A private apt state: a deb-src entry for Debian's next release (where JUCE 8
# lives), on the same archive the machine already uses. The system's own apt
# configuration and lists are left untouched.
mirror="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
if [ -z "$mirror" ]; then
  mirror="$(awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)"
fi
[ -n "$mirror" ] || { echo "setup: cannot find the Debian archive in the apt sources" >&2; exit 1; }
cat > "$third/apt/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
SRC
apt_opts=(
  -o "Dir::Etc::SourceList=$third/apt/sources.list"
  -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$third/apt/lists"
  -o "Dir::Cache=$third/apt/cache"
  -o "Dir::State::Status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=root"
)
say "Fetching the source index of Debian trixie (private apt state in third_party/apt)"
apt-get "${apt_opts[@]}" update -q
say "Downloading the juce $juce_version source package"
( cd "$third/download" && apt-get "${apt_opts[@]}" source --download-only "juce=$juce_version" )

say "Checking $juce_dsc against its pinned sha256"
echo "$juce_dsc_sha256  $third/download/$juce_dsc" | sha256sum -c --quiet -
# dpkg-source checks every tarball against the sums inside the (now verified)
# .dsc. It cannot check the .dsc's OpenPGP signature without Debian's keyring;
# the pinned SHA-256 above stands in for it, so its warning is left out.
say "Unpacking JUCE (with Debian's patches) into ${juce_dir#$here/}"
rm -rf "$juce_dir"
unpack_log="$third/download/dpkg-source.log"
if ! ( cd "$third" && dpkg-source --require-strong-checksums -x "download/$juce_dsc" "$(basename "$juce_dir")" ) \
        >"$unpack_log" 2>&1; then
    cat "$unpack_log" >&2
    echo "setup: unpacking JUCE failed" >&2
    exit 1
fi
grep -v -e '^gpgv:' -e 'cannot verify inline signature' -e '^dpkg-source: info:' "$unpack_log" >&2 || true
apply_juce_patches "$juce_dir"
touch "$juce_dir/.halcyra-unpacked"
say "JUCE ready"
