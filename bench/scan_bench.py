#!/usr/bin/env python3
"""The scan command over a tree beside its floor and md5sum, in alternating runs on one machine at
one time, with the machine's load stated (other work on the machine moves every figure; the ratios
within a run are what to read).

  scan_bench.py --build-dir DIR [--runs=N] [TREE]        # TREE defaults to /usr/share

Per run: scan_floor_bench.exe (the platform's open, read and close of every file, no hashing) under
Wine; the scan command through the main job (real host, hub and cloud client against the reference
cloud server, which holds the port-80 lock); md5sum over the same files. The page cache is warmed
by one md5sum pass first. Prints each run and the medians with the scan's ratios to the other two.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
import main_job  # noqa: E402


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def md5sum_seconds(tree):
    start = time.monotonic()
    find = subprocess.Popen(["find", tree, "-type", "f", "-print0"], stdout=subprocess.PIPE)
    subprocess.run(["xargs", "-0", "md5sum"], stdin=find.stdout, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    find.wait()
    return time.monotonic() - start


def floor_seconds(build_dir, windows_tree, threads):
    start = time.monotonic()
    out = subprocess.run(main_job.wine_env(build_dir) + ["wine", os.path.join(build_dir, "bin", "scan_floor_bench.exe"),
                         "--threads=%d" % threads, windows_tree], capture_output=True, timeout=3600).stdout.decode()
    wall = time.monotonic() - start
    inner = float(re.search(r"total ([0-9.]+) s", out).group(1))
    return wall, inner, out.strip()


def scan_seconds(build_dir, tree, batch):
    start = time.monotonic()
    result = subprocess.run(["flock", "/tmp/vx-port80.lock", sys.executable, os.path.join(ROOT, "tools", "main_job.py"),
                             "--build-dir", build_dir, "--json", "--no-progress", "--batch-size=%d" % batch, "--", tree],
                            capture_output=True, timeout=7200, stdin=subprocess.DEVNULL)
    wall = time.monotonic() - start
    summary = json.loads(result.stdout.decode("utf-8").splitlines()[-1])
    return wall, summary["seconds"], summary


def main(argv):
    build_dir, runs, tree, batch = None, 3, "/usr/share", 100
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--build-dir":
            build_dir = os.path.abspath(args.pop(0))
        elif a.startswith("--runs="):
            runs = int(a.split("=", 1)[1])
        elif a.startswith("--batch-size="):
            batch = int(a.split("=", 1)[1])
        else:
            tree = os.path.abspath(a)
    if not build_dir:
        sys.exit("usage: scan_bench.py --build-dir DIR [--runs=N] [--batch-size=N] [TREE]")
    windows_tree = main_job.windows_paths(build_dir, [tree])[0]
    cpus = os.cpu_count()
    print("tree %s; %d runs; batch size %d; %d CPUs; load average at start %s" % (tree, runs, batch, cpus, load()))
    md5sum_seconds(tree)   # warms the page cache
    rows = []
    for run in range(runs):
        floor_wall, floor_inner, floor_line = floor_seconds(build_dir, windows_tree, 1)
        scan_wall, scan_inner, summary = scan_seconds(build_dir, tree, batch)
        md5_wall = md5sum_seconds(tree)
        rows.append((floor_wall, floor_inner, scan_wall, scan_inner, md5_wall))
        print("run %d: floor %.2f s (in process %.2f s); scan %.2f s (in process %.2f s, %d files, %d scanned, "
              "%d not read); md5sum %.2f s; load %s" % (run + 1, floor_wall, floor_inner, scan_wall, scan_inner,
                                                       summary["files"], summary["scanned"], summary["unreadable"],
                                                       md5_wall, load()))
        print("       " + floor_line)
    med = [statistics.median(r[i] for r in rows) for i in range(5)]
    print("median: floor %.2f s (in process %.2f s); scan %.2f s (in process %.2f s); md5sum %.2f s" % tuple(med))
    print("scan/floor %.2f (in process %.2f); scan/md5sum %.1f; load average at end %s" %
          (med[2] / med[0], med[3] / med[1], med[2] / med[4], load()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
