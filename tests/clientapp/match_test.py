#!/usr/bin/env python3
"""A whole match of separate processes through scripts/match on the short match's designer data
(tests/support/short_match.json over a copy of data/, written by the short_match_data tool).

    match_test.py --bin-dir BUILD --short-match-data TOOL [--clients 4] [--netns]

--netns puts the servers and each client in a network namespace of its own, joined by a bridge in
one more namespace, so they reach each other only over those links, as separate machines would
(the host's own interfaces are not in any of them). Without the rights to make namespaces the
test is skipped (exit 77)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SKIP = 77
SUBNET = "10.77.0"  # inside the test's own namespaces only


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)


class Namespaces:
    """A bridge namespace and one namespace per machine, each linked to the bridge by a veth pair."""

    def __init__(self, tag, machines):
        self.bridge = f"mc{tag}br"
        self.names = [f"mc{tag}{m}" for m in machines]
        self.made = []

    def __enter__(self):
        try:
            for ns in [self.bridge, *self.names]:
                ip("netns", "add", ns)
                self.made.append(ns)
                ip("-n", ns, "link", "set", "lo", "up")
            ip("-n", self.bridge, "link", "add", "br0", "type", "bridge")
            ip("-n", self.bridge, "link", "set", "br0", "up")
            for i, ns in enumerate(self.names, 1):
                # Both ends made in the bridge namespace; one moves to the machine's: none touches the host's.
                ip("-n", self.bridge, "link", "add", f"p{i}", "type", "veth", "peer", "name", "eth0")
                ip("-n", self.bridge, "link", "set", "eth0", "netns", ns)
                ip("-n", self.bridge, "link", "set", f"p{i}", "master", "br0", "up")
                ip("-n", ns, "addr", "add", f"{SUBNET}.{i}/24", "dev", "eth0")
                ip("-n", ns, "link", "set", "eth0", "up")
        except BaseException:
            self.__exit__()
            raise
        return self

    def address(self, i):
        return f"{SUBNET}.{i + 1}"

    def __exit__(self, *exc):
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL, timeout=20)
        self.made.clear()


def can_make_namespaces():
    if os.geteuid() != 0:
        return "making network namespaces needs root"
    if not shutil.which("ip"):
        return "no ip command (iproute2)"
    probe = f"mcprobe{os.getpid()}"
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        return f"ip netns add failed here: {r.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", probe], timeout=20)
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--short-match-data", required=True, help="the short_match_data tool of the build")
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--netns", action="store_true")
    ap.add_argument("--seconds", type=float, default=75)
    a = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="mc-match-test-") as tmp:
        made = subprocess.run([a.short_match_data, tmp], capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            print(f"match_test: error: the short match's data was not written: {made.stderr.strip()}")
            return 1
        data = made.stdout.strip()
        cmd = [sys.executable, str(REPO / "scripts/match"), str(a.clients), "--bin-dir", a.bin_dir,
               "--designer-data", data, "--seconds", str(a.seconds), "--match-wait-ms", "6000",
               "--work-dir", str(Path(tmp) / "work")]
        if not a.netns:
            return subprocess.run(cmd, timeout=a.seconds + 60).returncode
        why = can_make_namespaces()
        if why:
            print(f"match_test: skipped: {why}")
            return SKIP
        tag = os.getpid() % 100000
        machines = ["s", *(f"c{i}" for i in range(1, a.clients + 1))]
        with Namespaces(tag, machines) as ns:
            cmd += ["--server-address", ns.address(0), "--server-prefix", f"ip netns exec {ns.names[0]}",
                    "--client-prefix", f"ip netns exec mc{tag}c{{i}}"]
            return subprocess.run(cmd, timeout=a.seconds + 60).returncode


if __name__ == "__main__":
    sys.exit(main())
