#!/usr/bin/env python3
"""A small scan through the main job beside the platform's floor for it, interleaved, medians:
scripts/scan.sh over a folder of 3 files (set-up and build checks, the reference server, the scan,
everything ended: nothing of it left running), and trivial_program.exe started cold in the same Wine
prefix (no wineserver running), to its exit and until its wineserver has ended by itself.

  small_scan_bench.py --build-dir DIR [--runs=N]

A run of scripts/scan.sh that had to wait for the port-80 lock is not counted and is run again.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
SCAN_SH = os.path.join(ROOT, "scripts", "scan.sh")
LOCK_WAIT_NOTE = b"waiting for port 80"


def wine(build_dir, *command, timeout=120):
    return subprocess.run([WINE_ENV, build_dir] + list(command), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode


def timed(function):
    start = time.monotonic()
    result = function()
    return time.monotonic() - start, result


def main(argv):
    build_dir, runs = None, 5
    i = 0
    while i < len(argv):
        if argv[i] == "--build-dir" and i + 1 < len(argv):
            build_dir = os.path.abspath(argv[i + 1])
            i += 2
            continue
        if argv[i].startswith("--runs="):
            runs = int(argv[i][len("--runs="):])
        i += 1
    if not build_dir:
        sys.exit("usage: small_scan_bench.py --build-dir DIR [--runs=N]")
    trivial = os.path.join(build_dir, "bin", "trivial_program.exe")
    env = dict(os.environ, VX_BUILD_DIR=build_dir)
    exits, ends, scans, lefts = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="vx-small-scan-") as folder:
        for n in range(3):
            with open(os.path.join(folder, "file%d.txt" % n), "wb") as f:
                f.write(b"small scan file %d\n" % n)
        attempts = 0
        while len(scans) < runs and attempts < runs * 4:
            attempts += 1
            # Cold: the prefix's wineserver (if any) has ended.
            wine(build_dir, "wineserver", "-w")
            exit_seconds, status = timed(lambda: wine(build_dir, "wine", trivial))
            end_seconds, _ = timed(lambda: wine(build_dir, "wineserver", "-w"))
            if status != 0:
                sys.exit("trivial_program.exe ended with %d" % status)
            scan_seconds, scan = timed(lambda: subprocess.run([SCAN_SH, folder], env=env, stdin=subprocess.DEVNULL,
                                                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                                              timeout=600))
            left_seconds, _ = timed(lambda: wine(build_dir, "wineserver", "-w"))
            if scan.returncode != 0:
                sys.exit("scripts/scan.sh ended with %d: %s" % (scan.returncode, scan.stderr.decode("utf-8", "replace")))
            if LOCK_WAIT_NOTE in scan.stderr:
                continue
            exits.append(exit_seconds)
            ends.append(exit_seconds + end_seconds)
            scans.append(scan_seconds)
            lefts.append(left_seconds)
    if not scans:
        sys.exit("every run of scripts/scan.sh waited for the port-80 lock")
    median = statistics.median
    print("trivial Wine program, cold: %.2f s to its exit, %.2f s until its wineserver has ended (medians of %d)"
          % (median(exits), median(ends), len(exits)))
    print("scripts/scan.sh, 3 files: %.2f s (median of %d, %d waited for the port-80 lock and were run again); "
          "the prefix's wineserver ended %.2f s after it; scan.sh/trivial %.2f"
          % (median(scans), len(scans), attempts - len(scans), median(lefts), median(scans) / median(exits)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
