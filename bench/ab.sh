#!/usr/bin/env bash
# Two builds of halcyra_bench compared in one run: their `--table` runs
# alternate (A, B, A, B, ...), each run is itself best of ROUNDS interleaved
# rounds, and each row keeps its best over the runs. On a shared machine
# this is the fair way to compare a change against what it replaces.
# Usage: bench/ab.sh BENCH_A BENCH_B [RUNS [ROUNDS [SECONDS]]]   (3 5 5)
set -euo pipefail
a="$1" b="$2" runs="${3:-3}" rounds="${4:-5}" seconds="${5:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((r = 1; r <= runs; ++r)); do
    "$a" --table "$rounds" "$seconds" >"$work/a$r"
    "$b" --table "$rounds" "$seconds" >"$work/b$r"
done
python3 - "$work" "$runs" "$a" "$b" <<'EOF'
import glob, re, sys
work, runs, a, b = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
row = re.compile(r"^(.*?)\s+(\d+)x(.*)$")
def best(prefix):
    rows, loads = {}, []
    for r in range(1, runs + 1):
        for line in open(f"{work}/{prefix}{r}"):
            if line.startswith("load average"):
                loads.append(line.split(":", 1)[1].split()[0])
                continue
            m = row.match(line.rstrip())
            if m and not line.startswith("best of"):
                name, value = m.group(1).strip(), int(m.group(2))
                rows[name] = max(rows.get(name, 0), value)
    return rows, loads
ra, la = best("a")
rb, lb = best("b")
print(f"A = {a}\nB = {b}\n{runs} alternating runs; 1-minute load averages seen: A {' '.join(la)}, B {' '.join(lb)}")
print(f"{'row':<110} {'A':>6} {'B':>6}  B/A")
for name in ra:
    print(f"{name:<110} {ra[name]:>5}x {rb.get(name, 0):>5}x  {rb.get(name, 0) / ra[name]:.2f}")
for name, first in (("program 0 settled in bypass (processBlockBypassed), 256", "program 0, 256-frame blocks"),):
    if name in ra and name in rb:
        print(f"bypass cost as a share of processing: A {ra[first] / ra[name]:.2f}, B {rb[first] / rb[name]:.2f}")
for frames in (16, 32, 64, 1024):
    name = f"program 0, {frames}-frame blocks"
    if name in ra and name in rb:
        print(f"{frames}-frame speed / 256-frame speed: A {ra[name] / ra['program 0, 256-frame blocks']:.2f}, "
              f"B {rb[name] / rb['program 0, 256-frame blocks']:.2f}")
EOF
