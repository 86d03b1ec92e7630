#!/usr/bin/env python3
"""The main job ends the Wine server its scan started at once, and only that one: in a copy of the
build tree's Wine prefix (its own wineserver, so the test run's shared one is never touched), a
server with nothing but the prefix's services left ends with every process of the prefix, its
registry written out; a server another program is running on is left as it is.

  main_job_wine_test.py --build-dir DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import main_job  # noqa: E402
import scan_job_support  # noqa: E402

BUILD_DIR = None


def copy_live_prefix(source, target):
    """A copy of a Wine prefix other tests are using meanwhile: its users' Temp folders, where they
    make and remove files, are left out (made empty), and a file or folder that goes while it
    is copied is passed over. Links are copied as links (dosdevices)."""
    def skip_temp(folder, names):
        parent, users = os.path.split(os.path.dirname(folder))
        return [n for n in names if n == "Temp" and os.path.basename(parent) == "drive_c" and users == "users"]

    def copy_if_there(src, dst):
        try:
            shutil.copy2(src, dst)
        except FileNotFoundError:
            pass

    try:
        shutil.copytree(source, target, symlinks=True, ignore=skip_temp, copy_function=copy_if_there)
    except shutil.Error as e:
        # A folder that went while it was copied (a cache's, say) is passed over too.
        others = [error for error in e.args[0] if "No such file or directory" not in error[2]]
        if others:
            raise shutil.Error(others)
    for user in os.listdir(os.path.join(target, "drive_c", "users")):
        if os.path.isdir(os.path.join(target, "drive_c", "users", user)):
            os.makedirs(os.path.join(target, "drive_c", "users", user, "Temp"), exist_ok=True)


class EndingTheJobsWineServer(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vx-end-wine-")
        copy_live_prefix(os.path.join(BUILD_DIR, "wineprefix"), os.path.join(self.tree, "wineprefix"))

    def tearDown(self):
        subprocess.run(main_job.wine_env(self.tree) + ["wineserver", "-k"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.tree)

    def wine(self, *command, **popen):
        return subprocess.Popen(main_job.wine_env(self.tree) + ["wine"] + list(command), **popen)

    def names(self):
        return sorted(name for _, name in main_job.prefix_processes(self.tree))

    def test_only_services_left_everything_ends_and_the_registry_is_kept(self):
        added = self.wine("reg", "add", "HKCU\\Software\\VxEndWineTest", "/v", "Mark", "/d", "1", "/f",
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.assertEqual(added.wait(timeout=120), 0)
        self.assertIn("wineserver", self.names())
        self.assertIn("services.exe", self.names())
        main_job.end_own_wine_server(self.tree)
        self.assertEqual(self.names(), [])
        with open(os.path.join(self.tree, "wineprefix", "user.reg"), encoding="utf-8", errors="replace") as f:
            self.assertTrue("VxEndWineTest" in f.read(), "the key added before the end is not in user.reg")

    def test_a_server_another_program_runs_on_is_left_alone(self):
        target = os.path.join(self.tree, "held.txt")
        open(target, "wb").close()
        holder = self.wine(os.path.join(BUILD_DIR, "bin", "hold_file.exe"), main_job.windows_form(target),
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(main_job.read_line(holder.stdout, timeout=120), b"held\n")
            main_job.end_own_wine_server(self.tree)
            self.assertIsNone(holder.poll())
            self.assertIn("wineserver", self.names())
            self.assertIn("hold_file.exe", self.names())
        finally:
            holder.stdin.close()
            holder.wait(timeout=120)
            holder.stdout.close()
        main_job.end_own_wine_server(self.tree)
        self.assertEqual(self.names(), [])


if __name__ == "__main__":
    BUILD_DIR, args = scan_job_support.test_build_dir(sys.argv, "main_job_wine_test.py")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
