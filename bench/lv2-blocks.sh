#!/usr/bin/env bash
# What a block costs through the LV2, apart from its samples: bench/lv2-speed.sh
# at several block sizes, then for each plug-in a weighted least-squares fit of
# the time per block t(N) = F + v N over the sizes, F the fixed cost of a block
# and v that of a stereo sample, both in ns. The speed at N frames over the
# speed at 256 is (F + 256 v) / (16 F + 256 v) at N = 16, so keeping 0.9 of
# it needs F <= 1.91 v: a block may cost at most about two samples' worth.
# F holds whatever a host call costs: the host's own work per block (the same
# for every plug-in: the peers' F bounds it), the plug-in's LV2 wrapper and
# the plug-in's own per-block work. Optional, like lv2-speed.sh.
# Usage: bench/lv2-blocks.sh [SECONDS [ROUNDS [SIZES...]]]   (60 5 16 32 64 256 1024)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}" rounds="${2:-5}"
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(16 32 64 256 1024)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for n in "${sizes[@]}"; do
    printf 'timing %s-frame blocks...\n' "$n" >&2
    "$here/bench/lv2-speed.sh" "$n" "$seconds" "$rounds" >"$work/$n"
done
python3 - "$work" "${sizes[@]}" <<'EOF'
import re, sys
work, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
rate = 48000.0
speed = {}  # plug-in -> {frames: realtime factor}
for n in sizes:
    for line in open(f"{work}/{n}"):
        m = re.match(r"^(.*?)\s+(\d+)x\s*$", line)
        if m:
            speed.setdefault(m.group(1).strip(), {})[n] = int(m.group(2))
print("realtime factor at each block size; least-squares fit (weights 1/t²) of the time per block, t(N) = F + v N")
print(f"{'plug-in':<62}" + "".join(f"{n:>7}" for n in sizes) + "   F (ns)  v (ns)   F / v")
for name, s in speed.items():
    # Weighted by 1 / t^2: the timings' noise is a share of each (a few
    # per cent), so unweighted the 1024-frame point alone would set F.
    points = [(n, n / rate / s[n] * 1e9) for n in sizes if s.get(n)]
    w = [1.0 / t ** 2 for _, t in points]
    sw = sum(w)
    mx = sum(wi * n for wi, (n, _) in zip(w, points)) / sw
    my = sum(wi * t for wi, (_, t) in zip(w, points)) / sw
    v = sum(wi * (n - mx) * (t - my) for wi, (n, t) in zip(w, points)) / sum(wi * (n - mx) ** 2 for wi, (n, _) in zip(w, points))
    f = my - v * mx
    print(f"{name[:61]:<62}" + "".join(f"{s.get(n, 0):>6}x" for n in sizes) + f"  {f:7.1f} {v:7.2f} {f / v:7.2f}")
EOF
