#!/usr/bin/env bash
# Prepares a fresh Debian machine to build Halcyra: system packages, the CLAP
# bridge (found beside the checkout or cloned at its pinned commits, see
# scripts/clap-bridge.sh; without it everything but the CLAP still builds),
# then the JUCE 8 source (Debian's juce 8.0.6+ds-2 source package, checked by
# sha256), unpacked into third_party/ (git-ignored). Safe to run again: every
# step is skipped when its result is already there.
#
# When Debian's archive no longer offers the pinned revision, the newest
# juce 8.0.x source package it does offer is taken instead (apt checks it
# against the archive's signed index), and setup says so; the test suite then
# judges that framework. HALCYRA_JUCE_PIN overrides the pinned revision (for
# trying the fallback); `setup.sh --which-juce` only prints the revision a
# fresh set-up would take, and how.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
third="$here/third_party"
pinned_version="8.0.6+ds-2"
pinned_dsc_sha256="875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58"
juce_version="${HALCYRA_JUCE_PIN:-$pinned_version}"
# The folder the build uses is named in third_party/juce-source (read by
# CMakeLists.txt); the pinned revision unpacks into juce-8.0.6+ds.
juce_source_file="$third/juce-source"
which_only=0
[ "${1:-}" = "--which-juce" ] && which_only=1

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Our own fixes to the framework (patches/juce/*.patch, each saying what it
# mends), applied on top of Debian's. A patch already in place is left alone,
# so this can run on every setup. On the pinned revision every patch must
# apply; on a fallback revision one that no longer applies is left out with a
# warning (its regression test then shows whether the fault is still there).
apply_juce_patches() {
  local dir="$1" p
  for p in "$here"/patches/juce/*.patch; do
    [ -f "$p" ] || continue
    if patch -d "$dir" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1; then
      continue
    elif patch -d "$dir" -p1 -N --dry-run -s -f <"$p" >/dev/null 2>&1; then
      patch -d "$dir" -p1 -N -s -f <"$p"
      say "Applied ${p#$here/}"
    elif [ "$(basename "$dir")" != "juce-${pinned_version%-*}" ]; then
      echo "setup: warning: ${p#$here/} does not apply to ${dir#$here/}; left out" >&2
    else
      echo "setup: ${p#$here/} does not apply to $dir" >&2
      exit 1
    fi
  done
}

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev patch git
  libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev
  libjpeg-dev libpng-dev zlib1g-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lv2-dev sordi lilv-utils
  xvfb xauth x11-apps x11-utils imagemagick gdb xdotool libxtst-dev
  libflac-dev libvorbis-dev libogg-dev flac vorbis-tools lame twolame mpg123 sox
  libjack-jackd2-dev jackd2
  lintian man-db
  qtractor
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

# The CLAP bridge, which scripts/build.sh hands to CMake.
if [ "$which_only" = 0 ]; then
  . "$here/scripts/clap-bridge.sh"
  if clap_bridge_find "$here"; then
    say "CLAP bridge: $clap_bridge_dir"
  elif [ -z "${HALCYRA_CLAP_DIR:-}" ] && clap_bridge_fetch "$here"; then
    say "CLAP bridge: cloned the pinned commits into third_party/clap-juce-extensions"
  else
    say "CLAP skipped: $clap_bridge_why (LV2, VST3 and the Standalone build without it)"
  fi
fi

if [ "$which_only" = 0 ] && [ -n "${HALCYRA_JUCE_DIR:-}" ]; then
  say "Using JUCE from HALCYRA_JUCE_DIR=$HALCYRA_JUCE_DIR (no download, not patched here)"
  for p in "$here"/patches/juce/*.patch; do
    patch -d "$HALCYRA_JUCE_DIR" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1 \
      || echo "setup: warning: ${p#$here/} is not applied to $HALCYRA_JUCE_DIR" >&2
  done
  exit 0
fi

if [ "$which_only" = 0 ] && [ -f "$juce_source_file" ]; then
  juce_dir="$third/$(cat "$juce_source_file")"
  if [ -f "$juce_dir/CMakeLists.txt" ] && [ -f "$juce_dir/.halcyra-unpacked" ]; then
    say "JUCE source: already unpacked in ${juce_dir#$here/}"
    apply_juce_patches "$juce_dir"
    exit 0
  fi
elif [ "$which_only" = 0 ] && [ -f "$third/juce-8.0.6+ds/.halcyra-unpacked" ]; then
  # Unpacked by an earlier set-up that did not yet name its folder.
  echo "juce-8.0.6+ds" > "$juce_source_file"
  say "JUCE source: already unpacked in third_party/juce-8.0.6+ds"
  apply_juce_patches "$third/juce-8.0.6+ds"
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
# The index is fetched once; --which-juce reuses one that is there.
if [ "$which_only" = 0 ] || ! compgen -G "$third/apt/lists/*_Sources*" >/dev/null; then
  say "Fetching the source index of Debian trixie (private apt state in third_party/apt)"
  apt-get "${apt_opts[@]}" update -q
fi

# The pinned revision when the archive offers it, else its newest 8.0.x.
offered="$(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)"
if printf '%s\n' "$offered" | grep -qxF "$juce_version"; then
  how="pinned"
else
  newest="$(printf '%s\n' "$offered" | grep -E '^8\.0\.[0-9]+\+' | sort -V | tail -n 1)"
  if [ -z "$newest" ]; then
    echo "setup: Debian's archive offers neither juce $juce_version nor any juce 8.0.x source package" \
         "(it offers: ${offered//$'\n'/ })" >&2
    exit 1
  fi
  echo "setup: Debian's archive no longer offers the pinned juce $juce_version; taking its newest 8.0.x," \
       "juce $newest, checked against the archive's signed index only. The tests judge it." >&2
  juce_version="$newest"
  how="newest 8.0.x"
fi
if [ "$which_only" = 1 ]; then
  echo "juce $juce_version ($how)"
  exit 0
fi

upstream="${juce_version%-*}"
juce_dsc="juce_${juce_version#*:}.dsc"
juce_dir="$third/juce-$upstream"
say "Downloading the juce $juce_version source package"
( cd "$third/download" && apt-get "${apt_opts[@]}" source --download-only "juce=$juce_version" )

if [ "$juce_version" = "$pinned_version" ]; then
  say "Checking $juce_dsc against its pinned sha256"
  echo "$pinned_dsc_sha256  $third/download/$juce_dsc" | sha256sum -c --quiet -
fi
# dpkg-source checks every tarball against the sums inside the .dsc, which is
# verified by the pinned SHA-256 above or, for a fallback revision, by apt
# against the signed index. dpkg-source cannot check the .dsc's OpenPGP
# signature without Debian's keyring, so its warning is left out.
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
basename "$juce_dir" > "$juce_source_file"
say "JUCE $juce_version ready"
