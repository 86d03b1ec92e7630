#!/usr/bin/env python3
"""scripts/scan.sh answers --help, --version and option errors at once: no setup, no build, no
server, not even a build folder, and with nothing but what a minimal Debian system has (the
programs of its essential and required packages on PATH: no python3, nothing the setup installs).
The bash check and tools/main_job.py's give the same answers.

  scan_script_test.py
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCAN_SH = os.path.join(ROOT, "scripts", "scan.sh")
SCAN_OPTIONS_SH = os.path.join(ROOT, "scripts", "scan_options.sh")
MAIN_JOB = os.path.join(ROOT, "tools", "main_job.py")
with open(os.path.join(ROOT, "VERSION")) as version_file:
    VERSION = version_file.readline().strip()
sys.path.insert(0, os.path.join(ROOT, "tools"))
import main_job  # noqa: E402
PROGRAM_FOLDERS = ("/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/")
# An interpreter another user may run (this one may live in root's home).
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# (arguments, the reason told, or None when the options are good).
CASES = [
    (["--bogus", "x"], 'unknown option "--bogus"'),
    (["--batch-size=0", "x"], "--batch-size takes a number from 1 to 10000"),
    (["--batch-size", "10001", "x"], "--batch-size takes a number from 1 to 10000"),
    (["x", "--engines"], "--engines needs a value"),
    (["--engines=nd,", "x"], '--engines takes a comma-separated list of nd, qm, qh or all, not "nd,"'),
    (["--max-filesize=17592186044416M", "x"], "--max-filesize takes a size in bytes"),
    (["--log=", "x"], '--log takes a value, not ""'),
    (["--server-arg=--port=81", "--json=1"], 'unknown option "--json=1"'),
    (["--json", "x", "--server-arg"], "--server-arg needs a value"),
    (["--engines=ND,qh", "--batch-size", "10000", "--max-filesize=17592186044415M", "-i", "x"], None),
    # The job's own option stands anywhere before "--"; after it everything is a path.
    (["--json", "x", "--server-arg=--fault=refuse", "--server-arg", "--drip-seconds=2", "y"], None),
    (["-i", "--log", "--bogus", "--", "--bogus", "-"], None),
]


def minimal_path(folder):
    """A folder of links to every program of the installed essential and required packages: what
    a minimal Debian system (debootstrap's minbase) has."""
    listing = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Essential} ${Priority}\n"],
                             check=True, capture_output=True, text=True).stdout
    packages = [f[0] for f in (line.split() for line in listing.splitlines())
                if len(f) == 3 and (f[1] == "yes" or f[2] == "required")]
    files = subprocess.run(["dpkg-query", "-L"] + packages, capture_output=True, text=True).stdout
    for path in files.splitlines():
        name = os.path.basename(path)
        if (path.startswith(PROGRAM_FOLDERS) and os.path.dirname(path) + "/" in PROGRAM_FOLDERS and
                os.path.isfile(path) and os.access(path, os.X_OK) and
                not os.path.exists(os.path.join(folder, name))):
            os.symlink(path, os.path.join(folder, name))
    return folder


class ScanScriptAnswersAtOnce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vx-scan-sh-")
        os.mkdir(os.path.join(cls.scratch, "bin"))
        cls.path = minimal_path(os.path.join(cls.scratch, "bin"))
        # The fixture itself: bash is there, python3 is not.
        assert shutil.which("bash", path=cls.path) and not shutil.which("python3", path=cls.path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def minimal_env(self, build):
        return {"PATH": self.path, "HOME": self.scratch, "VX_BUILD_DIR": build}

    def run_script(self, *arguments):
        build = os.path.join(self.scratch, "never-made")
        result = subprocess.run([SCAN_SH] + list(arguments), env=self.minimal_env(build), capture_output=True,
                                timeout=60, stdin=subprocess.DEVNULL)
        self.assertFalse(os.path.exists(build), "nothing was set up or built")
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_help_version_and_option_errors_on_a_minimal_system(self):
        with open(os.path.join(ROOT, "tools", "scan", "usage.txt")) as f:
            usage = f.read()
        status, out, err = self.run_script("--help")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith(usage), out)
        status, out, err = self.run_script("-V")
        self.assertEqual((status, out), (0, "scan %s\n" % VERSION))
        for arguments, reason in CASES:
            if reason is None:
                continue
            with self.subTest(arguments=arguments):
                status, out, err = self.run_script(*arguments)
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(reason, err)

    def test_bash_and_python_checks_agree(self):
        for arguments, reason in CASES:
            with self.subTest(arguments=arguments):
                shell = subprocess.run(["bash", "-c", '. "$1"; shift; check_scan_options "$@"', "_",
                                        SCAN_OPTIONS_SH, ROOT] + arguments,
                                       env=self.minimal_env("unused"), capture_output=True, text=True, timeout=60)
                python = subprocess.run([sys.executable, MAIN_JOB, "--check-options"] + arguments,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(shell.returncode, 0 if reason is None else 2, shell.stderr)
                self.assertEqual((python.returncode, python.stderr), (shell.returncode, shell.stderr))
                if reason is not None:
                    self.assertIn(reason, shell.stderr)


class ReadmeShowsTheUsageText(unittest.TestCase):
    def test_the_readme_block_is_usage_txt(self):
        with open(os.path.join(ROOT, "tools", "scan", "usage.txt"), encoding="utf-8") as f:
            usage = f.read()
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = "".join(("    " + line) if line.strip() else line for line in usage.splitlines(True))
        self.assertTrue("\n\n" + block + "\n" in readme,
                        "README.md must show tools/scan/usage.txt as it is: sed 's/^/    /' tools/scan/usage.txt")



class MainJobChoices(unittest.TestCase):
    def test_the_sample_folder_only_when_nothing_is_given(self):
        for arguments, samples in [([], True), (["--json", "-i"], True), (["--log", "--file-list"], True),
                                   (["--file-list=list.txt"], False), (["--file-list", "list.txt"], False),
                                   (["--json", "-"], False), (["a.exe"], False), (["--", "--json"], False),
                                   (["-V"], False)]:
            with self.subTest(arguments=arguments):
                options, paths = main_job.split_arguments(arguments)
                self.assertEqual(main_job.wants_sample_folder(options, paths), samples)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a lock file of another user")
    def test_a_lock_file_of_another_user(self):
        # root's lock file in a sticky folder, as /tmp/vx-port80.lock is after a run as root.
        folder = tempfile.mkdtemp(prefix="vx-lock-")
        try:
            os.chmod(folder, 0o1777)
            lock = os.path.join(folder, "port80.lock")
            os.close(os.open(lock, os.O_RDWR | os.O_CREAT, 0o644))
            probe = ("import fcntl, sys; sys.path.insert(0, %r); import main_job\n"
                     "try:\n"
                     "    fcntl.flock(main_job.open_lock_file(%r), fcntl.LOCK_EX | fcntl.LOCK_NB); print('held')\n"
                     "except main_job.JobError as e:\n"
                     "    print(e)\n") % (os.path.join(ROOT, "tools"), lock)
            for mode, expected in [(0o644, "held"), (0o600, "port80.lock belongs to root and cannot be opened here")]:
                with self.subTest(mode=oct(mode)):
                    os.chmod(lock, mode)
                    as_nobody = subprocess.run([SYSTEM_PYTHON, "-c", probe], capture_output=True, text=True,
                                               timeout=60, user="nobody", group="nogroup", cwd="/")
                    self.assertEqual(as_nobody.stderr, "")
                    self.assertIn(expected, as_nobody.stdout)
            # The lock taken that way holds against root's own take.
            os.chmod(lock, 0o644)
            holder = subprocess.Popen([SYSTEM_PYTHON, "-c", probe.replace("print('held')",
                                                                           "print('held', flush=True); sys.stdin.read()")],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, user="nobody",
                                      group="nogroup", cwd="/")
            self.assertEqual(holder.stdout.readline().strip(), "held")
            fd = os.open(lock, os.O_RDWR)
            with self.assertRaises(BlockingIOError):
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            os.close(fd)
            holder.communicate(timeout=60)
        finally:
            shutil.rmtree(folder)

    def test_the_job_judges_the_network_namespace_as_the_wrapper_does(self):
        # The wrapper's own answer on this machine, and on machines without unshare or without ip
        # (a PATH with every tool the wrapper needs but that one), must be the job's.
        probe = "import sys; sys.path.insert(0, %r); import main_job; print(main_job.own_network_problem())" % (
            os.path.join(ROOT, "tools"))
        with tempfile.TemporaryDirectory() as scratch:
            def path_without(missing):
                tools = os.path.join(scratch, "without-" + missing)
                os.mkdir(tools)
                for tool in ("bash", "dirname", "id", "ip", "unshare"):
                    if tool != missing and shutil.which(tool):
                        os.symlink(shutil.which(tool), os.path.join(tools, tool))
                return tools
            wrapper = os.path.join(ROOT, "scripts", "port80-run.sh")
            here = subprocess.run([wrapper, "--namespace-problem"], capture_output=True, text=True, timeout=60)
            self.assertEqual(here.returncode, 0, here.stderr)
            cases = [
                ({}, here.stdout.strip() or "None"),
                ({"PATH": path_without("unshare")}, "no unshare or ip on this machine"),
                ({"PATH": path_without("ip")}, "no unshare or ip on this machine"),
                ({"VX_PORT80_PATH": "lock"}, "VX_PORT80_PATH=lock"),
            ]
            for change, expected in cases:
                with self.subTest(change=change):
                    job = subprocess.run([SYSTEM_PYTHON, "-c", probe], capture_output=True, text=True, timeout=60,
                                         env=dict(os.environ, **change))
                    self.assertEqual((job.stdout.strip(), job.stderr), (expected, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
