#!/usr/bin/env python3
"""The scan command over a tree of names that Windows and Wine treat specially, against the reference
cloud lookup server on 127.0.0.1:80, under the build tree's Wine prefix.

  scan_names_test.py --build-dir DIR

Linux is the oracle: it lists the tree as it is and hashlib gives each regular file's digest. Every
regular file must come back exactly once, scanned with the digest of its own bytes (a file reached
by several links once, under one of its names), or not read with a reason in words; what is not a
regular file (a pipe, a link to a device) must be reported unread, never hashed. Copies of the
standard antivirus test file hide behind a device name, a trailing dot beside a harmless file and a
case twin: each must come back malicious. Every run has a generous bound, so a hang fails the test.
"""
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import main_job  # noqa: E402
from main_job import md5, windows_form  # noqa: E402

BUILD_DIR = None
SCAN_BOUND_S = 600

# name -> True for a copy of the test file; False for harmless content unique to the name.
HOSTILE_FILES = {
    "nul.exe": True, "setup.exe.": True, "setup.exe": False, "TOOL.COM": True, "tool.com": False,
    "com1.txt": False, "aux.txt": False, "CON": False, "clock$": False, "lpt9": False, "prn.x": False,
    "trail ": False, "...": False, "a*b": False, "q?": False, 'quo"te': False, "lt<": False,
    "gt>": False, "p|ipe": False, "back\\slash": False, "new\nline": False, "tab\there": False,
    "co:lon": False, "\u00e9t\u00e9 \u4e2d.txt": False, "\U0001f600.txt": False,
    "con/inside.txt": False, "d*r/inside.txt": False, "Twin/a.txt": False, "twin/a.txt": False,
    "NUL/deeper/x": False,
}
# No form of these names opens them under Wine (a newline leaves no 8.3 alias, a backslash cannot be
# written in a Windows path): they must be reported, not read.
UNOPENABLE = {"new\nline\\x"}


class HostileNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vx-scan-names-")
        cls.tree = os.path.join(cls.root, "tree")
        os.makedirs(cls.tree)
        for name, malicious in list(HOSTILE_FILES.items()) + [(n, False) for n in UNOPENABLE]:
            path = os.path.join(cls.tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(main_job.EICAR if malicious else ("harmless: %r\n" % name).encode("utf-8"))
        os.mkfifo(os.path.join(cls.tree, "fifo"))
        os.symlink("/dev/zero", os.path.join(cls.tree, "zero-link"))
        os.symlink(os.path.join(cls.tree, "fifo"), os.path.join(cls.tree, "fifo-link"))
        os.symlink("setup.exe", os.path.join(cls.tree, "link-to-setup"))
        os.link(os.path.join(cls.tree, "tool.com"), os.path.join(cls.tree, "hard-link-to-tool"))
        # Names that are not UTF-8: Wine shows each bad byte as U+FFFD, so two of them look alike.
        cls.undecodable = os.path.join(cls.root, "undecodable")
        os.makedirs(cls.undecodable)
        for raw in (b"\xff.bin", b"\xfe.bin", b"\xff\xfe.bin"):
            with open(os.path.join(os.fsencode(cls.undecodable), raw), "wb") as f:
                f.write(b"content of " + raw)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def oracle(self):
        """(regular, others): each maps an object's identity to (md5 or None, the Windows forms of
        its names); regular files in the first, what is not a regular file in the second."""
        regular, others = {}, {}
        for folder, _, names in os.walk(self.tree):
            for name in names:
                path = os.path.join(folder, name)
                info = os.stat(path)
                if stat.S_ISREG(info.st_mode):
                    with open(path, "rb") as f:
                        digest = md5(f.read())
                    regular.setdefault((info.st_dev, info.st_ino), (digest, set()))[1].add(windows_form(path))
                else:
                    others.setdefault((info.st_dev, info.st_ino), (None, set()))[1].add(windows_form(path))
        return regular, others

    def scan(self, *paths):
        with main_job.CloudServer(verdicts=main_job.SAMPLE_VERDICTS):
            result = main_job.run_scan(BUILD_DIR, ["--no-progress", "--json", "--batch-size=7", "--"] +
                                       list(paths), timeout=SCAN_BOUND_S)
        out = result.stdout.decode("utf-8")
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertTrue(lines and lines[-1]["type"] == "summary", out + result.stderr.decode("utf-8", "replace"))
        return result.returncode, lines[:-1], lines[-1]

    def assert_reason_in_words(self, line):
        self.assertEqual(line["status"], "unreadable", line)
        self.assertNotRegex(line["error"], r"error \d", line)
        self.assertNotIn("md5", line)

    def test_every_file_accounted_for_with_its_own_digest(self):
        regular, others = self.oracle()
        status, lines, summary = self.scan(windows_form(self.tree))
        by_path = {}
        for line in lines:
            self.assertNotIn(line["path"], by_path, "listed twice")
            by_path[line["path"]] = line
        for digest, names in regular.values():
            listed = [by_path.pop(n) for n in sorted(names) if n in by_path]
            with self.subTest(names=sorted(names)):
                self.assertEqual(len(listed), 1, "each file once, under one of its names: %r" % listed)
                line = listed[0]
                if any(n.endswith(u.replace("/", "\\")) for n in names for u in UNOPENABLE):
                    self.assert_reason_in_words(line)
                    continue
                self.assertEqual(line["status"], "scanned", line)
                self.assertEqual(line["md5"], digest, line)
                malicious = digest == main_job.EICAR_MD5
                self.assertEqual(line["engines"]["nd"]["word"], "malicious" if malicious else "no verdict")
        for _, names in others.values():
            listed = [by_path.pop(n) for n in sorted(names) if n in by_path]
            with self.subTest(other=sorted(names)):
                self.assertEqual(len(listed), 1, listed)
                self.assert_reason_in_words(listed[0])
                self.assertIn("not a regular file", listed[0]["error"])
        self.assertEqual(by_path, {}, "lines for no file on disk")
        self.assertEqual(summary["flagged"], 3, summary)
        self.assertEqual(status, 1, summary)

    def test_hostile_names_given_directly(self):
        given = ["nul.exe", "setup.exe.", "TOOL.COM", "a*b", "CON", "zero-link"]
        status, lines, summary = self.scan(*[windows_form(os.path.join(self.tree, n)) for n in given])
        self.assertEqual([line["path"] for line in lines], [windows_form(os.path.join(self.tree, n)) for n in given])
        for line in lines[:3]:
            self.assertEqual(line.get("md5"), main_job.EICAR_MD5, line)
        with open(os.path.join(self.tree, "a*b"), "rb") as f:
            self.assertEqual(lines[3].get("md5"), md5(f.read()), lines[3])
        with open(os.path.join(self.tree, "CON"), "rb") as f:
            self.assertEqual(lines[4].get("md5"), md5(f.read()), lines[4])
        self.assert_reason_in_words(lines[5])
        self.assertEqual(summary["flagged"], 3, summary)
        self.assertEqual(status, 1, summary)

    def test_names_that_are_not_utf8_get_their_own_digest_or_a_reason(self):
        expected = {}   # the name as shown -> digests of the files that show as it
        for raw in os.listdir(os.fsencode(self.undecodable)):
            with open(os.path.join(os.fsencode(self.undecodable), raw), "rb") as f:
                shown = windows_form(self.undecodable + "/" + raw.decode("utf-8", "replace"))
                expected.setdefault(shown, []).append(md5(f.read()))
        _, lines, summary = self.scan(windows_form(self.undecodable))
        self.assertEqual(len(lines), 3, lines)
        for line in lines:
            with self.subTest(line=line):
                if line["status"] == "scanned":
                    self.assertIn(line["md5"], expected[line["path"]])
                    expected[line["path"]].remove(line["md5"])   # no digest given twice
                else:
                    self.assert_reason_in_words(line)
        self.assertGreaterEqual(summary["scanned"], 2, summary)


if __name__ == "__main__":
    BUILD_DIR, args = main_job.test_build_dir(sys.argv, "scan_names_test.py")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
