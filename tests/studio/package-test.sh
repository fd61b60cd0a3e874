#!/usr/bin/env bash
# The Debian package, made from this build by scripts/package.sh (nothing is
# installed on the machine):
#   - its name, control fields and file list;
#   - lintian reports no error and no warning that is not overridden;
#   - unpacked with dpkg -x into a temporary folder, it works from there: the
#     LV2 bundle through lv2info (LV2_PATH) and sordi, the LV2 and VST3 plug-ins
#     through the test host and the CLAP (when the build has it) through the
#     tests' CLAP host (programs, and audio equal to the build tree's), the
#     renderer renders its demo.
# Usage: package-test.sh BUILD_DIR HOST_PROBE [CLAP_HOST]
# Exit 77 (skipped) without Debian's tools.
set -euo pipefail
build="$1"
host_probe="$2"
clap_host="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

for tool in dpkg-deb dpkg-shlibdeps lintian lv2info sordi sox readelf; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() { # description, command...
    local what="$1"; shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# The package, from this build as it stands.
HALCYRA_BUILD_DIR="$build" bash "$here/scripts/package.sh" --no-build --out "$work/out" >"$work/package.out" \
    || { echo "FAILED: scripts/package.sh"; exit 1; }
deb="$(tail -n 1 "$work/package.out")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
check "named halcyra_${version}_${arch}.deb after the project's version" \
    test "$deb" = "$work/out/halcyra_${version}_${arch}.deb" -a -f "$deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
while IFS='|' read -r name pattern; do
    # sed reads to the end: head would close the pipe early, and dpkg-deb
    # writing the Description's other lines into it would die of SIGPIPE,
    # which pipefail turns into this script's exit (141), now and then.
    value="$(field "$name" | sed -n 1p)"
    if [[ "$value" =~ $pattern ]]; then echo "ok: $name: ${value:0:60} (/$pattern/)"; else fail "$name is '$value', expected /$pattern/"; fi
done <<FIELDS
Package|^halcyra\$
Version|^${version//./\\.}\$
Architecture|^${arch}\$
Section|^sound\$
Priority|^optional\$
Maintainer|^Halcyra Audio <support@halcyra\\.audio>\$
Depends|(^|, )libc6 \\(>= [^)]+\\)(,|\$)
Depends|(^|, )libstdc\\+\\+6 \\(>= [^)]+\\)(,|\$)
Depends|(^|, )libasound2 \\(>= [^)]+\\)(,|\$)
Depends|(^|, )libfreetype6 \\(>= [^)]+\\)(,|\$)
Depends|(^|, )libexpat1 \\(>= [^)]+\\)(,|\$)
Depends|(^|, )fonts-dejavu-extra(,|\$)
Suggests|^jackd\$
Description|^stereo phaser and through-zero tape flanger
Installed-Size|^[0-9]+\$
FIELDS
# JACK stays optional: the app loads libjack only when the user picks JACK.
check "no dependency on libjack" bash -c "! dpkg-deb -f '$deb' Depends | grep -q jack"

# The file list: everything under /usr, root-owned, plug-in modules not executable.
dpkg-deb -c "$deb" >"$work/contents"
paths="$(awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|; s|/$||' | grep -v '^/$' || true)"
while read -r path mode; do
    line="$(awk -v p=".$path" '$6 == p { print $1 }' "$work/contents")"
    if [ -z "$line" ]; then fail "missing $path"
    elif [ "$line" != "$mode" ]; then fail "$path has mode $line, expected $mode"
    else echo "ok: $path $mode"; fi
done <<FILES
/usr/bin/halcyra -rwxr-xr-x
/usr/bin/halcyra-render -rwxr-xr-x
/usr/lib/lv2/Halcyra.lv2/libHalcyra.so -rw-r--r--
/usr/lib/lv2/Halcyra.lv2/manifest.ttl -rw-r--r--
/usr/lib/lv2/Halcyra.lv2/dsp.ttl -rw-r--r--
/usr/lib/lv2/Halcyra.lv2/ui.ttl -rw-r--r--
/usr/lib/vst3/Halcyra.vst3/Contents/${arch/amd64/x86_64}-linux/Halcyra.so -rw-r--r--
/usr/share/applications/halcyra.desktop -rw-r--r--
/usr/share/icons/hicolor/16x16/apps/halcyra.png -rw-r--r--
/usr/share/icons/hicolor/32x32/apps/halcyra.png -rw-r--r--
/usr/share/icons/hicolor/48x48/apps/halcyra.png -rw-r--r--
/usr/share/icons/hicolor/128x128/apps/halcyra.png -rw-r--r--
/usr/share/icons/hicolor/256x256/apps/halcyra.png -rw-r--r--
/usr/share/man/man1/halcyra.1.gz -rw-r--r--
/usr/share/man/man1/halcyra-render.1.gz -rw-r--r--
/usr/share/doc/halcyra/copyright -rw-r--r--
/usr/share/doc/halcyra/changelog.gz -rw-r--r--
/usr/share/doc/halcyra/README.Debian -rw-r--r--
/usr/share/lintian/overrides/halcyra -rw-r--r--
FILES
has_clap=0
[ -n "$(sed -n 's/^HALCYRA_CLAP_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")" ] && has_clap=1
if [ "$has_clap" = 1 ]; then
    line="$(awk '$6 == "./usr/lib/clap/Halcyra.clap" { print $1 }' "$work/contents")"
    check "/usr/lib/clap/Halcyra.clap -rw-r--r-- ($line)" test "$line" = "-rw-r--r--"
    check "the description names the CLAP" bash -c "dpkg-deb -f '$deb' Description | head -n 1 | grep -q 'LV2, VST3, CLAP'"
else
    check "no CLAP in a build without it" bash -c "! grep -q 'usr/lib/clap' '$work/contents'"
fi
outside="$(printf '%s\n' "$paths" | grep -v '^/usr\(/\|$\)' || true)"
check "nothing outside /usr" test -z "$outside"
owners="$(awk '$2 != "root/root"' "$work/contents")"
check "every entry owned by root/root" test -z "$owners"
echo "$(printf '%s\n' "$paths" | wc -l) entries"

# lintian: no error, and every warning fixed or overridden (with its reason in
# the package's overrides file).
lintian --tag-display-limit 0 --show-overrides "$deb" >"$work/lintian.out" 2>&1 || true
cat "$work/lintian.out"
check "lintian: no errors or warnings" bash -c "! grep -E '^(E|W): ' '$work/lintian.out'"

# Unpacked, the package works from where it lands.
root="$work/root"
dpkg -x "$deb" "$root"
uri="https://halcyra.audio/plugins/halcyra"
LV2_PATH="$root/usr/lib/lv2" lv2info "$uri" >"$work/lv2info.out" 2>&1 || fail "lv2info on the unpacked bundle"
check "lv2info finds the unpacked bundle" grep -q "Bundle: *file://$root/usr/lib/lv2/Halcyra.lv2/" "$work/lv2info.out"
check "lv2info: name" grep -q "Name: *Halcyra$" "$work/lv2info.out"
for program in "Seventies Sweep" "Subtle Motion"; do
    check "lv2info: preset $program" grep -q "$program" "$work/lv2info.out"
done
# The plug-ins and the app link no codec and no JACK library: the renderer
# alone reads FLAC and Ogg Vorbis, and the app opens libjack only when asked.
binaries=(usr/lib/lv2/Halcyra.lv2/libHalcyra.so "usr/lib/vst3/Halcyra.vst3/Contents/${arch/amd64/x86_64}-linux/Halcyra.so" usr/bin/halcyra)
[ "$has_clap" = 1 ] && binaries+=(usr/lib/clap/Halcyra.clap)
for binary in "${binaries[@]}"; do
    check "$binary needs no codec or JACK library" \
        bash -c "! readelf -d '$root/$binary' | grep NEEDED | grep -E -i 'flac|vorbis|ogg|jack'"
done
check "halcyra-render needs libFLAC and libvorbis" \
    bash -c "readelf -d '$root/usr/bin/halcyra-render' | grep NEEDED | grep -q libFLAC && readelf -d '$root/usr/bin/halcyra-render' | grep NEEDED | grep -q libvorbis"
manifest_url="file://$root/usr/lib/lv2/Halcyra.lv2/manifest.ttl"
comments="$(sordi "$manifest_url" "$manifest_url" | grep -c '<http://www.w3.org/2000/01/rdf-schema#comment>' || true)"
check "the packaged manifest keeps the ten presets' descriptions ($comments)" test "$comments" -eq 10

# Both plug-ins through the test host, against the build tree's bundles.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$work/in.f32" synth 1 sine 220 sine 331 vol 0.5
artefacts="$build/Halcyra_artefacts/Release"
[ -d "$artefacts" ] || artefacts="$build/Halcyra_artefacts"
for format in lv2 vst3; do
    case "$format" in
        lv2) packaged="$root/usr/lib/lv2/Halcyra.lv2"; built="$artefacts/LV2/Halcyra.lv2" ;;
        vst3) packaged="$root/usr/lib/vst3/Halcyra.vst3"; built="$artefacts/VST3/Halcyra.vst3" ;;
    esac
    timeout 120 "$host_probe" describe "$packaged" >"$work/describe-$format.out" 2>&1 || fail "$format: the host cannot load the packaged bundle"
    check "$format: the host sees Halcyra" grep -q "^name	Halcyra$" "$work/describe-$format.out"
    check "$format: ten programs" test "$(grep -c '^program	' "$work/describe-$format.out")" -eq 10
    for which in packaged built; do
        timeout 120 "$host_probe" render "${!which}" --program Jet --in "$work/in.f32" --out "$work/$format-$which.f32" \
            >/dev/null 2>&1 || fail "$format: rendering through the $which bundle"
    done
    check "$format: the packaged plug-in renders the build tree's samples" cmp -s "$work/$format-packaged.f32" "$work/$format-built.f32"
    check "$format: and not silence" test "$(sox -t raw -r 48000 -c 2 -b 32 -e floating-point "$work/$format-packaged.f32" -n stat 2>&1 | awk '/Maximum amplitude/ { print ($3 > 0.05) }')" = 1
done

# The CLAP through the tests' CLAP host: its descriptor and programs, and the
# packaged (stripped) plug-in renders the build tree's samples.
if [ "$has_clap" = 1 ]; then
    if [ -z "$clap_host" ]; then
        fail "the build has the CLAP but no CLAP host was given"
    else
        packaged="$root/usr/lib/clap/Halcyra.clap"
        built="$artefacts/CLAP/Halcyra.clap"
        timeout 120 "$clap_host" describe "$packaged" >"$work/describe-clap.out" 2>&1 || fail "clap: the host cannot load the packaged plug-in"
        check "clap: the host sees Halcyra" grep -q "^descriptor	name	Halcyra$" "$work/describe-clap.out"
        timeout 120 "$clap_host" presets "$packaged" >"$work/presets-clap.out" 2>&1 || fail "clap: listing the programs"
        check "clap: ten programs" test "$(grep -c '^preset	' "$work/presets-clap.out")" -eq 10
        for which in packaged built; do
            timeout 120 "$clap_host" render "${!which}" --program 2 --in "$work/in.f32" --out "$work/clap-$which.f32" \
                >/dev/null 2>&1 || fail "clap: rendering through the $which plug-in"
        done
        check "clap: the packaged plug-in renders the build tree's samples" cmp -s "$work/clap-packaged.f32" "$work/clap-built.f32"
        check "clap: and not silence" test "$(sox -t raw -r 48000 -c 2 -b 32 -e floating-point "$work/clap-packaged.f32" -n stat 2>&1 | awk '/Maximum amplitude/ { print ($3 > 0.05) }')" = 1
    fi
fi

# The renderer from the package renders its built-in demo.
timeout 120 "$root/usr/bin/halcyra-render" --program "Jet" "$work/demo.wav" >"$work/render.out" 2>&1 \
    || { cat "$work/render.out"; fail "halcyra-render from the package"; }
seconds="$(soxi -D "$work/demo.wav" 2>/dev/null || echo 0)"
check "halcyra-render's demo: ${seconds} s" awk -v s="$seconds" 'BEGIN { exit !(s >= 8.0 && s <= 8.2) }'

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package ok: $deb"
