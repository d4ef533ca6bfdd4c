#!/usr/bin/env python3
"""Share of one core an idle headless client uses at the menu (logged in, no match).

The client logs in unattended (-autorun) and stays at the menu (-stayAtMenu).

Starts each given client binary with its own local gate and room server, waits until it has
logged in and settled, then reads its threads' CPU time from /proc over a window. Runs of the
binaries alternate (a, b, a, b, ...) so that the machine's load falls on all of them alike;
prints every run and the median per binary.

  bench/idle_cpu.py build/release/app/client [other/client ...] [--runs 3] [--window 30]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """(name, seconds of user+system time) per thread of the process."""
    out = {}
    task = f"/proc/{pid}/task"
    for tid in os.listdir(task):
        try:
            with open(f"{task}/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / TICK)
    return out


def measure(binary, settle, window):
    data = tempfile.mkdtemp(prefix="idle-cpu-")
    args = [binary, "--headless", "--seconds", str(settle + window + 30), "--data-dir", data, "-autorun",
            "-autoUsername", "-stayAtMenu", "-noRecord", "-isDisableMatchTutorial=True"]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        deadline = time.time() + 60
        for line in proc.stdout:
            if "[session] scene MainUI" in line:
                break
            if time.time() > deadline:
                raise RuntimeError("the client did not reach the menu")
        else:
            raise RuntimeError("the client ended before the menu")
        time.sleep(settle)
        t0, before = time.monotonic(), thread_times(proc.pid)
        time.sleep(window)
        t1, after = time.monotonic(), thread_times(proc.pid)
        span = t1 - t0
        # Threads in the order they were started: the main thread first.
        per = {}
        for i, tid in enumerate(sorted(after, key=int)):
            name, sec = after[tid]
            per[f"thread {i}"] = sec - before.get(tid, (name, 0.0))[1]
        total = sum(per.values())
        return 100.0 * total / span, {k: 100.0 * v / span for k, v in per.items()}
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(data, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--settle", type=float, default=5)
    ap.add_argument("--window", type=float, default=30)
    a = ap.parse_args()
    results = {b: [] for b in a.binaries}
    for r in range(a.runs):
        for b in a.binaries:
            total, per = measure(b, a.settle, a.window)
            results[b].append(total)
            threads = ", ".join(f"{k} {v:.2f}%" for k, v in per.items() if v > 0)
            print(f"run {r + 1} {b}: {total:.2f}% of a core ({threads})", flush=True)
    for b, v in results.items():
        print(f"median {b}: {statistics.median(v):.2f}% of a core over {len(v)} runs of {a.window:.0f} s")


if __name__ == "__main__":
    sys.exit(main())
