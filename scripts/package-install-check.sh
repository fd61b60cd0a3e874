#!/usr/bin/env bash
# Installs the Debian package with apt-get, checks that every file it lists is
# in place, purges it, and checks that nothing it brought is left behind: no
# file or folder of the package, no dpkg record, and the rest of /usr, /etc and
# /opt exactly as before. Changes the system while it runs: run it by hand, as
# root, on a machine where halcyra is not installed.
# Usage: sudo bash scripts/package-install-check.sh dist/halcyra_1.0.0_amd64.deb
set -euo pipefail
deb="$(realpath "${1:?usage: package-install-check.sh PACKAGE.deb}")"
[ "$(id -u)" -eq 0 ] || { echo "package-install-check: run as root (sudo)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' halcyra 2>/dev/null | grep -q installed; then
    echo "package-install-check: halcyra is installed already; remove it first" >&2; exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
snapshot() { find /usr /etc /opt -xdev 2>/dev/null | LC_ALL=C sort; }

snapshot >"$work/before"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; exit 1; }
# Dependencies that apt pulled in (if any) stay installed; they are not ours.
dpkg -L halcyra >"$work/listed"
missing=0
while read -r path; do [ -e "$path" ] || { echo "missing after install: $path"; missing=1; }; done <"$work/listed"
echo "installed: $(wc -l <"$work/listed") paths listed by dpkg -L halcyra, all present"
[ "$missing" -eq 0 ] || exit 1

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q halcyra >"$work/purge.log" 2>&1 \
    || { cat "$work/purge.log"; exit 1; }
left=0
while read -r path; do
    case "$path" in /usr/lib/lv2/Halcyra.lv2*|/usr/lib/vst3/Halcyra.vst3*|*/halcyra*) ;; *) continue ;; esac
    [ -e "$path" ] && { echo "left behind: $path"; left=1; }
done <"$work/listed"
dpkg-query -W halcyra >/dev/null 2>&1 && { echo "dpkg still knows halcyra"; left=1; }
snapshot >"$work/after"
# Files new since before, outside what apt pulled in as dependencies.
new="$(LC_ALL=C comm -13 "$work/before" "$work/after")"
pulled="$(grep -oP 'Unpacking \K[^ ]+' "$work/install.log" | grep -v '^halcyra$' || true)"
for pkg in $pulled; do new="$(printf '%s\n' "$new" | grep -vxF -f <(dpkg -L "$pkg" 2>/dev/null) || true)"; done
new="$(printf '%s\n' "$new" | sed '/^$/d')"
[ -z "$new" ] || { echo "new on the system after purging:"; echo "$new"; left=1; }
[ "$left" -eq 0 ] || exit 1
echo "purged: nothing of the package is left"
