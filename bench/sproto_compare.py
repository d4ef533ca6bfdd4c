#!/usr/bin/env python3
"""sproto encode/decode of two builds as multiples of memcpy of the same bytes, interleaved.

Runs each bench_backend binary in turn (a, b, a, b, ...), each run with repetitions, and takes
per run the median time of every benchmark divided by the median memcpy of that message in the
same run; prints the median of those ratios per binary.

  bench/sproto_compare.py OLD/bench_backend NEW/bench_backend [--rounds 5] [--filter REGEX]
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, flt, reps):
    out = subprocess.run([binary, f"--benchmark_filter={flt}", f"--benchmark_repetitions={reps}",
                          "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    med = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            med[b["run_name"]] = b["real_time"]
    ratios = {}
    for name, t in med.items():
        kind, msg = name.split("/", 1)
        if kind != "Memcpy" and f"Memcpy/{msg}" in med:
            ratios[name] = t / med[f"Memcpy/{msg}"]
    return med, ratios


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--filter", default="(Memcpy|Encode|Decode)/")
    a = ap.parse_args()
    ratios = {b: {} for b in a.binaries}
    times = {b: {} for b in a.binaries}
    for _ in range(a.rounds):
        for b in a.binaries:
            med, r = run(b, a.filter, a.reps)
            for k, v in r.items():
                ratios[b].setdefault(k, []).append(v)
            for k, v in med.items():
                times[b].setdefault(k, []).append(v)
    names = sorted(ratios[a.binaries[0]])
    for k in names:
        cells = []
        for b in a.binaries:
            cells.append(f"{statistics.median(times[b][k]):7.1f} ns {statistics.median(ratios[b][k]):5.2f}x memcpy")
        print(f"{k:28s} " + " | ".join(cells))


if __name__ == "__main__":
    sys.exit(main())
