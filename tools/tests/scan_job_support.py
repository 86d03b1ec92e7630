"""What the scan command's tests and benchmarks use beside the main job's own pieces: Linux paths
named as Wine's programs name them, a scan run to its end under the build tree's prefix, and a test
program's --build-dir.

  import scan_job_support
  build_dir, rest = scan_job_support.test_build_dir(sys.argv, "my_test.py")
  result = scan_job_support.run_scan(build_dir, ["--json", "--"] + scan_job_support.windows_paths(build_dir, paths))
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from main_job import wine_env, windows_form  # noqa: E402


def windows_paths(build_dir, paths):
    """Linux paths (relative ones against the current folder) as Wine's programs name them."""
    if not paths:
        return []
    absolute = [os.path.abspath(p) for p in paths]
    try:
        out = subprocess.run(wine_env(build_dir) + ["winepath", "-w", "--"] + absolute,
                             check=True, capture_output=True, timeout=120).stdout
        lines = out.decode("utf-8", "replace").splitlines()
        if len(lines) == len(absolute) and all(lines):
            return lines
    except (subprocess.SubprocessError, OSError):
        pass
    return [windows_form(p) for p in absolute]


def run_scan(build_dir, arguments, capture=True, timeout=1800):
    """Runs scan.exe under the build tree's Wine prefix; returns the CompletedProcess."""
    scan = os.path.join(build_dir, "bin", "scan.exe")
    return subprocess.run(wine_env(build_dir) + ["wine", scan] + list(arguments),
                          capture_output=capture, timeout=timeout, stdin=subprocess.DEVNULL)


def test_build_dir(argv, program):
    """(build folder, the other arguments) from a test program's command line, which starts with
    --build-dir DIR; ends the program with its usage when it does not."""
    args = argv[1:]
    if len(args) >= 2 and args[0] == "--build-dir":
        return os.path.abspath(args[1]), args[2:]
    sys.exit("usage: %s --build-dir DIR" % program)
