#!/usr/bin/env bash
# Two builds of halcyra_bench compared in one run: their `--table` runs
# alternate in pairs (A B, B A, A B, ...), each run is itself best of ROUNDS
# interleaved rounds. Each row shows its best over the runs and, per pair,
# the ratio B/A: its median and quartiles. The machine this runs on is
# shared, and its speed drifts by a fifth over minutes; the two runs of a
# pair see nearly the same machine, so the paired median is the figure to
# judge a change by (the best-of columns can come from different moments).
# Usage: bench/ab.sh BENCH_A BENCH_B [RUNS [ROUNDS [SECONDS]]]   (3 5 5)
set -euo pipefail
a="$1" b="$2" runs="${3:-3}" rounds="${4:-5}" seconds="${5:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((r = 1; r <= runs; ++r)); do
    if ((r % 2)); then
        "$a" --table "$rounds" "$seconds" >"$work/a$r"
        "$b" --table "$rounds" "$seconds" >"$work/b$r"
    else
        "$b" --table "$rounds" "$seconds" >"$work/b$r"
        "$a" --table "$rounds" "$seconds" >"$work/a$r"
    fi
done
python3 - "$work" "$runs" "$a" "$b" <<'EOF'
import re, statistics, sys
work, runs, a, b = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
row = re.compile(r"^(.*?)\s+(\d+)x(.*)$")
def read(prefix):
    perRun, loads = [], []
    for r in range(1, runs + 1):
        rows = {}
        for line in open(f"{work}/{prefix}{r}"):
            if line.startswith("load average"):
                loads.append(line.split(":", 1)[1].split()[0])
                continue
            m = row.match(line.rstrip())
            if m and not line.startswith("best of"):
                rows[m.group(1).strip()] = int(m.group(2))
        perRun.append(rows)
    best = {}
    for rows in perRun:
        for name, value in rows.items():
            best[name] = max(best.get(name, 0), value)
    return perRun, best, loads
pa, ra, la = read("a")
pb, rb, lb = read("b")
def paired(name):
    ratios = sorted(y[name] / x[name] for x, y in zip(pa, pb) if name in x and name in y and x[name] > 0)
    if len(ratios) < 2:
        return f"{ratios[0]:.2f}" if ratios else "-"
    q = statistics.quantiles(ratios, n=4)
    return f"{statistics.median(ratios):.2f} ({q[0]:.2f}-{q[2]:.2f})"
print(f"A = {a}\nB = {b}\n{runs} runs in alternating pairs; 1-minute load averages seen: A {' '.join(la)}, B {' '.join(lb)}")
print(f"{'row':<110} {'A':>6} {'B':>6}  B/A of the bests; paired B/A median (quartiles)")
for name in ra:
    print(f"{name:<110} {ra[name]:>5}x {rb.get(name, 0):>5}x  {rb.get(name, 0) / ra[name]:.2f}; {paired (name)}")
for name, first in (("program 0 settled in bypass (processBlockBypassed), 256", "program 0, 256-frame blocks"),):
    if name in ra and name in rb:
        print(f"bypass cost as a share of processing: A {ra[first] / ra[name]:.2f}, B {rb[first] / rb[name]:.2f}")
for frames in (16, 32, 64, 1024):
    name = f"program 0, {frames}-frame blocks"
    if name in ra and name in rb:
        print(f"{frames}-frame speed / 256-frame speed: A {ra[name] / ra['program 0, 256-frame blocks']:.2f}, "
              f"B {rb[name] / rb['program 0, 256-frame blocks']:.2f}")
EOF
