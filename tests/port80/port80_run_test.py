#!/usr/bin/env python3
"""scripts/port80-run.sh, the wrapper of every port-80 test and of the main job's server.

  port80_run_test.py --build-dir DIR

Two runs of a program that serves port 80 (cloud_exchange_tests.exe: its fixture stops any other
server of ours it finds on the port) go at once and must both pass, each in a namespace of its
own; the wrapper's check refuses a wineserver outside the run's namespace; a server of the run's
prefix left in another namespace is replaced; where no namespace can be made the run holds the
lock, and says so. The wrapper runs here on a scratch tree of its own (a copy of the build tree's
prefix and nothing else), so its pool and its record of paths are this test's alone.
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WRAPPER = os.path.join(ROOT, "scripts", "port80-run.sh")
SUMMARY = os.path.join(ROOT, "scripts", "port80-summary.sh")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
BUILD_DIR = None
SCRATCH = None

NAMESPACE_LINE = re.compile(rb"port80-run: (\S+) runs in network namespace (net:\[\d+\]) of its own "
                            rb"\(loopback up\), beside wineserver (\d+) of (\S+) in it")


def namespaces_available():
    # As the wrapper judges it: both tools there, and a namespace whose loopback comes up.
    if not shutil.which("unshare") or not shutil.which("ip"):
        return False
    return subprocess.run(["unshare", "-n", "ip", "link", "set", "lo", "up"],
                          stderr=subprocess.DEVNULL).returncode == 0


def setUpModule():
    global SCRATCH
    SCRATCH = tempfile.mkdtemp(prefix="vx-port80-run-")
    unittest.addModuleCleanup(shutil.rmtree, SCRATCH, True)
    # The tree's other tests make and remove their folders in its prefix meanwhile: copied as the
    # wrapper copies it into a pool slot.
    copy = subprocess.run([WRAPPER, "--copy-prefix", os.path.join(BUILD_DIR, "wineprefix"),
                           os.path.join(SCRATCH, "wineprefix")], capture_output=True)
    if copy.returncode != 0:
        raise RuntimeError("cannot copy the build tree's prefix: %s" % copy.stderr.decode("utf-8", "replace"))


def wrapper(name, command, env=None, **popen):
    return subprocess.Popen([WRAPPER, SCRATCH, name] + command, cwd=os.path.join(BUILD_DIR, "bin"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, **popen)


def slot_prefix(slot):
    return os.path.join(SCRATCH, "port80", "slot-%d" % slot, "wineprefix")


def recorded_path(name):
    with open(os.path.join(SCRATCH, "port80", "paths", name)) as f:
        return f.read().strip()


def wine_env(prefix):
    return dict(os.environ, VX_WINEPREFIX=prefix)


@unittest.skipUnless(namespaces_available(), "no network namespace can be made here")
class OwnNamespace(unittest.TestCase):

    def test_two_port80_runs_at_once_never_meet(self):
        # Each program starts the reference server on port 80 three times over and stops any other
        # server of ours it finds there: two on one loopback take each other's server away.
        program = [WINE_ENV, BUILD_DIR, "wine", "./cloud_exchange_tests.exe", "--gtest_repeat=3"]
        runs = {name: wrapper(name, program) for name in ("port80_pair_a", "port80_pair_b")}
        seen, prefixes = {}, set()
        for name, run in runs.items():
            out, err = run.communicate(timeout=300)
            self.assertEqual(run.returncode, 0, (out + err).decode("utf-8", "replace")[-3000:])
            match = NAMESPACE_LINE.search(err)
            self.assertIsNotNone(match, err)
            self.assertEqual(match.group(1).decode(), name)
            prefixes.add(match.group(4).decode())
            seen[name] = match.group(2)
            self.assertEqual(recorded_path(name), "namespace " + match.group(2).decode())
        # Two runs at once: two namespaces, and two prefixes of the pool, each with its own server.
        self.assertNotEqual(seen["port80_pair_a"], seen["port80_pair_b"])
        self.assertNotIn(os.readlink("/proc/self/ns/net").encode(), seen.values())
        self.assertEqual(prefixes, {slot_prefix(0), slot_prefix(1)})

    def test_the_check_refuses_a_wineserver_outside_the_namespace(self):
        name = "port80_check"
        made = wrapper(name, ["true"])
        made.communicate(timeout=120)
        self.assertEqual(made.returncode, 0)
        prefix = slot_prefix(0)
        env = wine_env(prefix)
        start = [WINE_ENV, BUILD_DIR, "wineserver", "-p60"]
        check = [WRAPPER, "--check-wineserver", prefix]
        in_new = ["unshare", "-n", "--"]
        # (started where, checked where, passes, what it says)
        cases = [
            ("outside", in_new + check, False, b"is in network namespace"),
            # The server enters its socket folder a moment after it starts, later still on a loaded
            # machine: the check is asked again until it holds, for at most 30 s.
            ("inside", in_new + ["sh", "-c", '"$0" "$1" wineserver -p60 </dev/null >/dev/null 2>&1 || exit 1; '
                                 'i=0; until "$2" --check-wineserver "$3"; do '
                                 '[ $((i += 1)) -lt 3000 ] || exit 1; sleep 0.01; done',
                                 WINE_ENV, BUILD_DIR, WRAPPER, prefix],
             True, b""),
            ("nowhere", in_new + check, False, b"no wineserver runs"),
        ]
        for where, command, passes, words in cases:
            with self.subTest(server=where):
                if where == "outside":
                    subprocess.run(start, env=env, check=True, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
                    # Seen from here, where it started, once it is in its socket folder.
                    deadline = time.monotonic() + 30
                    while subprocess.run(check, env=env, capture_output=True, timeout=60).returncode != 0:
                        self.assertLess(time.monotonic(), deadline, "the server never came up")
                        time.sleep(0.01)
                try:
                    result = subprocess.run(command, env=env, capture_output=True, timeout=60)
                    self.assertEqual(result.returncode == 0, passes, result.stderr)
                    self.assertIn(words, result.stderr)
                finally:
                    subprocess.run([WINE_ENV, BUILD_DIR, "wineserver", "-k"], env=env,
                                   capture_output=True, timeout=60)
                    subprocess.run([WINE_ENV, BUILD_DIR, "wineserver", "-w"], env=env,
                                   capture_output=True, timeout=60)

    def test_a_slot_is_copied_while_other_tests_come_and_go_in_the_prefix(self):
        # The tree's other tests make and remove their folders in the prefix's Temp meanwhile: the
        # copy leaves Temp's contents out, and a file gone while it is read fails no run.
        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(["cp", "-a", os.path.join(SCRATCH, "wineprefix"), tree], check=True)
            temp = os.path.join(tree, "wineprefix", "drive_c", "users", os.environ.get("USER", "root"), "Temp")
            os.makedirs(os.path.join(temp, "vx-left-by-a-test"), exist_ok=True)
            done = threading.Event()

            def churn():
                n = 0
                while not done.is_set():
                    folder = os.path.join(temp, "vx-churn-%d" % (n % 50))
                    os.makedirs(folder, exist_ok=True)
                    for i in range(20):
                        with open(os.path.join(folder, "f%d" % i), "w") as f:
                            f.write("x")
                    shutil.rmtree(folder, ignore_errors=True)
                    n += 1
            writer = threading.Thread(target=churn)
            writer.start()
            try:
                run = subprocess.Popen([WRAPPER, tree, "port80_copy", "sh", "-c",
                                        'ls -A "$VX_WINEPREFIX/drive_c/users/$0/Temp"',
                                        os.path.basename(os.path.dirname(temp))],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = run.communicate(timeout=300)
            finally:
                done.set()
                writer.join()
            self.assertEqual((run.returncode, out), (0, b""), err)

    def test_a_server_left_in_another_namespace_is_replaced(self):
        name = "port80_left"
        made = wrapper(name, ["true"])
        made.communicate(timeout=120)
        self.assertEqual(made.returncode, 0)
        env = wine_env(slot_prefix(0))
        subprocess.run([WINE_ENV, BUILD_DIR, "wineserver", "-p60"], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        run = wrapper(name, [WINE_ENV, BUILD_DIR, "wine", "cmd", "/c", "echo", "answered"])
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, err)
        self.assertIn(b"answered", out)
        match = NAMESPACE_LINE.search(err)
        self.assertIsNotNone(match, err)
        self.assertEqual(match.group(4).decode(), slot_prefix(0))
        # The run ended its own server too: nothing of the prefix is left.
        self.assertEqual(subprocess.run([WRAPPER, "--check-wineserver", slot_prefix(0)],
                                        capture_output=True).returncode, 1)


class MachineWideLock(unittest.TestCase):

    def test_without_a_namespace_the_run_holds_the_lock_and_says_so(self):
        with tempfile.TemporaryDirectory() as scratch:
            lock = os.path.join(scratch, "port80.lock")
            # A PATH with every tool the wrapper uses but unshare.
            tools = os.path.join(scratch, "bin")
            os.mkdir(tools)
            for tool in ("bash", "dirname", "flock", "stat", "cat", "mkdir", "readlink", "ip", "rm"):
                found = shutil.which(tool)
                if found:  # ip may be missing too: the run then says the same
                    os.symlink(found, os.path.join(tools, tool))
            # The command proves that the lock is held while it runs: it cannot take it itself.
            command = ["bash", "-c", 'flock -n "$0" true; echo "free=$? prefix=${VX_WINEPREFIX:-build}"', lock]
            cases = [
                ({"VX_PORT80_PATH": "lock"}, "VX_PORT80_PATH=lock"),
                ({"PATH": tools}, "no unshare or ip on this machine"),
            ]
            for change, why in cases:
                with self.subTest(why=why):
                    env = dict(os.environ, VX_PORT80_LOCK=lock, **change)
                    run = wrapper("port80_fallback", command, env=env)
                    out, err = run.communicate(timeout=120)
                    self.assertEqual(run.returncode, 0, err)
                    self.assertEqual(out.strip(), b"free=1 prefix=build")
                    self.assertIn(("port80_fallback waits for the machine-wide lock %s (%s)" %
                                   (lock, why)).encode(), err)
                    self.assertEqual(recorded_path("port80_fallback"), "lock (%s)" % why)
            # Asked for a namespace where there is none, the run refuses rather than queue.
            env = dict(os.environ, VX_PORT80_LOCK=lock, PATH=tools, VX_PORT80_PATH="namespace")
            run = wrapper("port80_fallback", command, env=env)
            out, err = run.communicate(timeout=120)
            self.assertEqual((run.returncode, out), (2, b""), err)

    def test_the_summary_counts_each_path(self):
        with tempfile.TemporaryDirectory() as build:
            paths = os.path.join(build, "port80", "paths")
            os.makedirs(paths)
            for name, text in [("a", "namespace net:[1]"), ("b", "lock (no unshare or ip on this machine)"),
                               ("c", "namespace net:[2]")]:
                with open(os.path.join(paths, name), "w") as f:
                    f.write(text + "\n")
            out = subprocess.run([SUMMARY, build], capture_output=True, check=True).stdout.decode()
            self.assertEqual(out.splitlines(), [
                "port-80 tests: 2 in network namespaces of their own, 1 under the machine-wide lock "
                "/tmp/vx-port80.lock", "  b: lock (no unshare or ip on this machine)"])


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--build-dir":
        sys.exit("usage: port80_run_test.py --build-dir DIR")
    BUILD_DIR = os.path.abspath(args[1])
    # The wrapper's own choice of path is tested here, not the one this run was given.
    os.environ.pop("VX_PORT80_PATH", None)
    unittest.main(argv=[sys.argv[0]] + args[2:], verbosity=2)
