#!/usr/bin/env python3
"""The scan command over a tree beside its floor and md5sum, in alternating runs on one machine at
one time, with the machine's load stated (other work on the machine moves every figure; the ratios
within a run are what to read).

  scan_bench.py --build-dir DIR [--runs=N] [--batch-size=N] [--cloud] [TREE]   # TREE: /usr/share

Per run: scan_floor_bench.exe (the platform's open, read and close of every file, no hashing) under
Wine on one thread; the scan command over the real host with the scripted stand-in engine hub, which
answers every item of every batch at once with verdict 3 (through with_engine_script.exe, which makes
the script block; the lookup canary is answered too, so the files count as scanned), so the figures
are the scan's own (with --cloud: the real hub and
cloud client against the reference cloud server, the bench holding the port-80 lock throughout);
md5sum over the same files; the floor again read by several processes (one walks and writes the
list, each of the others reads every N-th file), the fastest read of the tree this platform allows
(the scan reads with two threads and, for a tree this large, reader processes of its own). The page
cache is warmed by one md5sum pass first. Prints each run and the medians with the scan's ratios.
"""
import fcntl
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "tests"))
import main_job  # noqa: E402
import scan_job_support  # noqa: E402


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


def run_to_exit(command):
    """Runs `command` and gives (seconds until it exited, its standard output, its standard error).
    The time ends with the program, not with the end of its output: under Wine the wineserver and
    the desktop process a program started keep a copy of its standard handles for up to seconds
    after it exited, which a caller that waits for the end of the output would count."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    output = {}

    def drain(name, stream):
        output[name] = stream.read()

    readers = [threading.Thread(target=drain, args=("out", process.stdout)),
               threading.Thread(target=drain, args=("err", process.stderr))]
    for reader in readers:
        reader.start()
    try:
        process.wait(timeout=7200)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
    wall = time.monotonic() - start
    for reader in readers:
        reader.join()
    return wall, output["out"], output["err"]


def floor_seconds(build_dir, windows_tree, readers):
    """The floor with `readers` ("--threads=N" or "--processes=N")."""
    wall, out, _ = run_to_exit(main_job.wine_env(build_dir) + [
        "wine", os.path.join(build_dir, "bin", "scan_floor_bench.exe"), readers, windows_tree])
    out = out.decode()
    inner = float(re.search(r"total ([0-9.]+) s", out).group(1))
    return wall, inner, out.strip()


def stand_in_hub(build_dir):
    """A folder with the scripted stand-in engine hub as Tessark.dll, which answers every batch at
    once, and a file named Nubrel.dll beside it, which the scan looks for to count the own-cloud engine as there
    (the scripted hub never loads it)."""
    folder = os.path.join(build_dir, "bench-scan-hub")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(build_dir, "bin", "ScriptedEngine.dll"), os.path.join(folder, "Tessark.dll"))
    with open(os.path.join(folder, "Nubrel.dll"), "wb") as f:
        f.write(b"not a library: the scripted hub never loads Nubrel.dll")
    return scan_job_support.windows_paths(build_dir, [os.path.join(folder, "Tessark.dll")])[0]


def scan_seconds(build_dir, windows_tree, batch, hub):
    """The scan command over the real host; with `hub` the stand-in engine hub, else the real hub
    and cloud client against the reference cloud server (the caller holds the port-80 lock)."""
    arguments = ["--json", "--no-progress", "--batch-size=%d" % batch]
    if hub:
        arguments += ["--engines=nd", "--engine=" + hub]
    if hub:
        launcher = os.path.join(build_dir, "bin", "with_engine_script.exe")
        scan = scan_job_support.windows_paths(build_dir, [os.path.join(build_dir, "bin", "scan.exe")])[0]
        wall, out, err = run_to_exit(main_job.wine_env(build_dir) + ["wine", launcher, "--verdict=3", "--", scan] +
                                     arguments + ["--", windows_tree])
    else:
        with main_job.CloudServer(verdicts=main_job.SAMPLE_VERDICTS):
            start = time.monotonic()
            result = scan_job_support.run_scan(build_dir, arguments + ["--", windows_tree], timeout=7200)
            wall = time.monotonic() - start
            out, err = result.stdout, result.stderr
    summary = json.loads(out.decode("utf-8").splitlines()[-1])
    if summary["noResult"] or not summary["scanned"]:
        # Files without a result mean the lookups failed: the time would not be a scan's.
        sys.exit("the scan left %d of %d files without a result: %s" %
                 (summary["noResult"], summary["files"], err.decode("utf-8", "replace")[-2000:]))
    return wall, summary["seconds"], summary


def main(argv):
    build_dir, runs, tree, batch, cloud = None, 3, "/usr/share", 100, False
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--build-dir":
            build_dir = os.path.abspath(args.pop(0))
        elif a.startswith("--runs="):
            runs = int(a.split("=", 1)[1])
        elif a == "--cloud":
            cloud = True
        elif a.startswith("--batch-size="):
            batch = int(a.split("=", 1)[1])
        else:
            tree = os.path.abspath(a)
    if not build_dir:
        sys.exit("usage: scan_bench.py --build-dir DIR [--runs=N] [--batch-size=N] [--cloud] [TREE]")
    windows_tree = scan_job_support.windows_paths(build_dir, [tree])[0]
    hub = None
    if cloud and not os.environ.get("VX_WINEPREFIX") and main_job.own_network_problem() is None:
        # The whole bench runs in a network namespace of its own, beside a Wine prefix whose
        # wineserver started there (scripts/port80-run.sh gives it through VX_WINEPREFIX).
        sys.stdout.flush()
        os.execve(main_job.PORT80_RUN, [main_job.PORT80_RUN, build_dir, "scan_bench_cloud", sys.executable,
                                        os.path.abspath(__file__)] + list(argv),
                  dict(os.environ, VX_PORT80_PATH="namespace"))
    if cloud and not os.environ.get("VX_WINEPREFIX"):
        # Where no namespace can be made, the whole bench holds the port-80 lock, so no run waits
        # for another tree's tests between.
        lock = open(main_job.PORT80_LOCK, "a")
        print("waiting for the port-80 lock", flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    if not cloud:
        hub = stand_in_hub(build_dir)
    cpus = os.cpu_count()
    # Eight reading processes read a large tree fastest here; fewer where there are fewer CPUs.
    processes = max(2, min(8, cpus))
    print("tree %s; %d runs; batch size %d; %s; %d CPUs; load average at start %s" %
          (tree, runs, batch, "real hub and cloud client, reference cloud server" if cloud else
           "stand-in engine hub answering at once", cpus, load()))
    md5sum_seconds(tree)   # warms the page cache
    rows = []
    for run in range(runs):
        floor_wall, floor_inner, floor_line = floor_seconds(build_dir, windows_tree, "--threads=1")
        scan_wall, scan_inner, summary = scan_seconds(build_dir, windows_tree, batch, hub)
        md5_wall = md5sum_seconds(tree)
        floor2_wall, floor2_inner, floor2_line = floor_seconds(build_dir, windows_tree, "--processes=%d" % processes)
        rows.append((floor_wall, floor_inner, scan_wall, scan_inner, md5_wall, floor2_wall, floor2_inner))
        print("run %d: floor %.2f s (in process %.2f s); scan %.2f s (in process %.2f s, %d files, %d scanned, "
              "%d not read); md5sum %.2f s; load %s" % (run + 1, floor_wall, floor_inner, scan_wall, scan_inner,
                                                       summary["files"], summary["scanned"], summary["unreadable"],
                                                       md5_wall, load()))
        print("       " + floor_line)
        print("       " + floor2_line)
    med = [statistics.median(r[i] for r in rows) for i in range(7)]
    print("median: floor %.2f s (in process %.2f s); scan %.2f s (in process %.2f s); md5sum %.2f s; "
          "floor on %d processes %.2f s (in process %.2f s)" % tuple(med[:5] + [processes] + med[5:]))
    print("scan/floor %.2f (in process %.2f); scan/floor on %d processes %.2f (in process %.2f); scan/md5sum %.1f; "
          "load average at end %s" % (med[2] / med[0], med[3] / med[1], processes, med[2] / med[5], med[3] / med[6],
                                      med[2] / med[4], load()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
