#!/usr/bin/env python3
"""scripts/scan.sh answers --help, --version and option errors at once: no setup, no build, no
server, not even a build folder.

  scan_script_test.py
"""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCAN_SH = os.path.join(ROOT, "scripts", "scan.sh")


class ScanScriptAnswersAtOnce(unittest.TestCase):
    def run_script(self, *arguments):
        with tempfile.TemporaryDirectory(prefix="vx-scan-sh-") as scratch:
            build = os.path.join(scratch, "never-made")
            env = dict(os.environ, VX_BUILD_DIR=build)
            result = subprocess.run([SCAN_SH] + list(arguments), env=env, capture_output=True, timeout=60,
                                    stdin=subprocess.DEVNULL)
            self.assertFalse(os.path.exists(build), "nothing was set up or built")
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_help_version_and_option_errors(self):
        with open(os.path.join(ROOT, "tools", "scan", "usage.txt")) as f:
            usage = f.read()
        status, out, err = self.run_script("--help")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith(usage), out)
        status, out, err = self.run_script("-V")
        self.assertEqual((status, out), (0, "scan 1.5.0.4418\n"))
        for arguments, reason in [(["--bogus", "x"], 'unknown option "--bogus"'),
                                  (["--batch-size=0", "x"], "--batch-size takes a number from 1 to 10000"),
                                  (["x", "--engines"], "--engines needs a value"),
                                  (["--server-arg=--port=81", "--json=1"], 'unknown option "--json=1"')]:
            with self.subTest(arguments=arguments):
                status, out, err = self.run_script(*arguments)
                self.assertEqual(status, 2)
                self.assertIn(reason, err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
