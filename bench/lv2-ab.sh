#!/usr/bin/env bash
# Two LV2 bundles of Halcyra compared through the LV2, as bench/ab.sh compares
# two builds in process: one row (program 0 unless LV2_AB_ROW names another
# of bench/lv2-speed.sh's Halcyra rows) timed at 16 and at 256 frames, the
# bundles in alternating pairs (A B, B A, ...), each timing the best of ROUNDS
# rounds of SECONDS of audio. Per bundle the median (and range) of its 16-frame speed
# over its 256-frame speed, and per pair the ratios B/A: the paired medians
# are the figures to judge a change by on this shared machine: single pairs
# vary by several per cent, and six short pairs once showed a 7 % gain that
# forty did not (the pairs' quartiles show their spread). Optional, like lv2-speed.sh.
# Usage: bench/lv2-ab.sh BUNDLE_A BUNDLE_B [PAIRS [SECONDS [ROUNDS]]]   (40 4 12)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 2 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
a="$1" b="$2" pairs="${3:-40}" seconds="${4:-4}" rounds="${5:-12}"
row="${LV2_AB_ROW:-Halcyra, program 0}"

# The row's realtime factor for one bundle at one block size.
speed() {
    HALCYRA_LV2="$1" LV2_SPEED_ONLY="$row" "$here/bench/lv2-speed.sh" "$2" "$seconds" "$rounds" \
        | sed -n 's/.*[[:space:]]\([0-9][0-9]*\)x$/\1/p'
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
results="$work/results"
# One build of the timing host for all the calls (the first one builds it).
export LV2_SPEED_HOST="$work/lv2-speed"
for ((p = 1; p <= pairs; ++p)); do
    order=(A B)
    ((p % 2)) || order=(B A)
    for name in "${order[@]}"; do
        bundle="$a"
        [ "$name" = A ] || bundle="$b"
        printf 'pair %s of %s: %s\n' "$p" "$pairs" "$name" >&2
        s16="$(speed "$bundle" 16)"
        s256="$(speed "$bundle" 256)"
        printf '%s %s %s %s\n' "$p" "$name" "$s16" "$s256" >>"$results"
    done
done
python3 - "$results" "$a" "$b" "$row" <<'PY'
import statistics, sys
path, a, b, row = sys.argv[1:]
runs = {}
for line in open(path):
    pair, name, s16, s256 = line.split()
    runs.setdefault(int(pair), {})[name] = (int(s16), int(s256))
print(f"{row}, through the LV2; A = {a}, B = {b}")
for name in "AB":
    ratio = [r[name][0] / r[name][1] for r in runs.values()]
    print(f"{name}: 16-frame / 256-frame speed {statistics.median(ratio):.3f} ({min(ratio):.3f}-{max(ratio):.3f});"
          f" 16 frames {statistics.median(r[name][0] for r in runs.values())}x,"
          f" 256 frames {statistics.median(r[name][1] for r in runs.values())}x (medians)")
def paired(f):
    ratios = [f(r["B"]) / f(r["A"]) for r in runs.values()]
    if len(ratios) < 2:
        return f"{ratios[0]:.3f}"
    q = statistics.quantiles(ratios, n=4)
    return f"{statistics.median(ratios):.3f} ({q[0]:.3f}-{q[2]:.3f})"
print(f"paired B/A, medians (quartiles) of {len(runs)} pairs: 16/256 {paired(lambda x: x[0] / x[1])},"
      f" 16 frames {paired(lambda x: x[0])}, 256 frames {paired(lambda x: x[1])}")
PY
