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

A second tree puts a copy of the test file under every kind of name that Windows or Wine treats
specially, each beside a harmless twin that a lossy or translated path would be confused with, and
below a path of more than 4096 bytes; with hard links, links to files and folders, a link to
nothing and a loop of links. Every name must get its own line naming it exactly: the Linux path's
bytes under --unix-paths (JSON "path", or "linuxPathBytes" for bytes that are not UTF-8), the
Windows form without it, and the table shows them escaped, never raw.
"""
import base64
import collections
import errno
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import main_job  # noqa: E402
import scan_job_support  # noqa: E402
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
# No Win32 path opens these under Wine (a newline leaves no 8.3 alias, a backslash cannot be written
# in a Windows path): they are read by their Linux path all the same.
UNOPENABLE = {"new\nline\\x"}

# (copy of the test file, harmless twin): the twin is what a path that drops, translates or
# replaces part of the name would show instead.
EXACT_PAIRS = [
    ("setup.exe.", "setup.exe"), ("trail ", "trail"), ("dots...", "dots"), ("x.x.x.", "x.x.x"),
    ("com1.txt", "aux.txt"), ("nul.exe", "nul"), ("CON", "con"), ("prn", "prn.txt"), ("a*b", "a_b"),
    ("q?", "q_"), ('quo"te', "quote"), ("lt<", "lt"), ("gt>", "gt"), ("p|ipe", "pipe"),
    ("back\\slash", "back/slash"), ("new\nline", "new line"), ("tab\there", "tab here"),
    ("esc\x1b[2J", "esc[2J"), ("bell\x07", "bell"), ("nel\u0085", "nel"), ("rtl\u202etxt.exe", "rtltxt.exe"),
    (b"\xff.bin", b"\xfe.bin"),
]
# Folders that make a path of more than 4096 bytes (Linux opens no longer path in one call).
DEEP_PARTS = [("deep%02d-" % i) + "d" * 240 for i in range(18)]


def lstat_kind(name, dir_fd):
    """What Linux says a name in the folder `dir_fd` is: "file", "folder", "other", or for a link
    what it leads to: "link", "folder-link", "dangling", "loop"."""
    info = os.lstat(name, dir_fd=dir_fd)
    if stat.S_ISLNK(info.st_mode):
        try:
            target = os.stat(name, dir_fd=dir_fd)
        except OSError as e:
            return "loop" if e.errno == errno.ELOOP else "dangling"
        return "folder-link" if stat.S_ISDIR(target.st_mode) else "link"
    if stat.S_ISDIR(info.st_mode):
        return "folder"
    return "file" if stat.S_ISREG(info.st_mode) else "other"


def line_bytes(line, key="path"):
    """A JSON line's path as bytes: the base64 field when the text could not carry them."""
    raw = line.get({"path": "linuxPathBytes", "sameAs": "sameAsLinuxPathBytes"}[key])
    return base64.b64decode(raw) if raw is not None else line[key].encode("utf-8")


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def windows_bytes(path):
    """The Windows form of a Linux path, as bytes where the Linux name's bytes are not UTF-8."""
    return b"Z:" + path.replace(b"/", b"\\")


def table_form(path):
    """A Linux path as the table shows it: backslashes doubled, control characters and bytes that
    are not UTF-8 as escapes."""
    out = ""
    text = path.decode("utf-8", "surrogateescape")
    named = {"\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\x1b": "\\e"}
    for c in text:
        if c in named:
            out += named[c]
        elif 0xDC80 <= ord(c) <= 0xDCFF:
            out += "\\x%02x" % (ord(c) - 0xDC00)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out += "\\x%02x" % ord(c)
        elif 0x80 <= ord(c) <= 0x9F or ord(c) in (0x061C, 0x200E, 0x200F) or 0x202A <= ord(c) <= 0x202E or \
                0x2066 <= ord(c) <= 0x2069:
            out += "\\u%04x" % ord(c)
        else:
            out += c
    return out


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

        cls.exact = os.path.join(cls.root, "exact")
        cls.build_exact_tree(os.fsencode(cls.exact))

    @classmethod
    def build_exact_tree(cls, top):
        def write(path, data):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        cls.malicious = set()
        for hostile, twin in EXACT_PAIRS:
            hostile, twin = (n if isinstance(n, bytes) else n.encode("utf-8") for n in (hostile, twin))
            write(os.path.join(top, hostile), main_job.EICAR)
            write(os.path.join(top, twin), b"harmless twin of " + hostile)
            cls.malicious.add(os.path.join(top, hostile))
        # A path longer than Linux opens in one call, made part by part.
        fd = os.open(top, os.O_RDONLY)
        for part in DEEP_PARTS:
            os.mkdir(part, dir_fd=fd)
            inner = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        for name, data in ((b"setup.exe.", main_job.EICAR), (b"setup.exe", b"harmless deep twin")):
            f = os.open(name, os.O_CREAT | os.O_WRONLY, dir_fd=fd)
            os.write(f, data)
            os.close(f)
        os.close(fd)
        cls.deep = os.path.join(top, *[p.encode() for p in DEEP_PARTS])
        cls.malicious.add(os.path.join(cls.deep, b"setup.exe."))
        assert len(cls.deep) > 4096
        os.link(os.path.join(top, b"setup.exe."), os.path.join(top, b"zz-hard-link"))
        os.symlink(b"com1.txt", os.path.join(top, b"zz-link"))
        os.symlink(b"nowhere", os.path.join(top, b"zz-dangling"))
        os.symlink(b"zz-loop-b", os.path.join(top, b"zz-loop-a"))
        os.symlink(b"zz-loop-a", os.path.join(top, b"zz-loop-b"))
        os.symlink(b"..", os.path.join(top, b"back", b"zz-folder-link"))
        # A socket: Wine reports its open with a code of its own.
        cls.socket = socket.socket(socket.AF_UNIX)
        cls.socket.bind(os.path.join(top, b"zz-socket"))

    def exact_oracle(self):
        """Every name below the exact tree (bytes) -> (kind, md5 or None, inode or None). Walked
        by folder descriptors: Linux takes no path of 4096 bytes or more in one call."""
        names = {}
        for folder, dirs, files, dir_fd in os.fwalk(os.fsencode(self.exact)):
            for name in dirs + files:
                kind = lstat_kind(name, dir_fd)
                path = os.path.join(folder, name)
                if kind in ("file", "link"):
                    fd = os.open(name, os.O_RDONLY, dir_fd=dir_fd)
                    with os.fdopen(fd, "rb") as f:
                        names[path] = (kind, md5(f.read()), os.fstat(f.fileno()).st_ino)
                elif kind != "folder":
                    names[path] = (kind, None, None)
        return names

    @classmethod
    def tearDownClass(cls):
        cls.socket.close()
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

    def scan(self, *paths, options=()):
        with main_job.CloudServer(verdicts=main_job.SAMPLE_VERDICTS):
            result = scan_job_support.run_scan(BUILD_DIR, ["--no-progress", "--json", "--batch-size=7"] +
                                               list(options) + ["--"] + list(paths), timeout=SCAN_BOUND_S)
        self.assertNotIn(b"wineserver", result.stderr, "a platform message reached the user")
        out = result.stdout.decode("utf-8")
        lines = [json.loads(line) for line in out.split("\n") if line]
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
                self.assertEqual(len(listed), len(names), "a line for each name: %r" % listed)
                read = [line for line in listed if "sameAs" not in line]
                self.assertEqual(len(read), 1, "each file read once, under one of its names: %r" % listed)
                for line in listed:
                    self.assertEqual(line["status"], "scanned", line)
                    self.assertEqual(line["md5"], digest, line)
                    malicious = digest == main_job.EICAR_MD5
                    self.assertEqual(line["engines"]["nd"]["word"], "malicious" if malicious else "no verdict")
                    if line is not read[0]:
                        self.assertEqual(line["sameAs"], read[0]["path"], line)
        for _, names in others.values():
            listed = [by_path.pop(n) for n in sorted(names) if n in by_path]
            with self.subTest(other=sorted(names)):
                self.assertEqual(len(listed), len(names), listed)
                for line in listed:
                    self.assert_reason_in_words(line)
                    self.assertIn("not a regular file", line["error"])
        self.assertEqual(by_path, {}, "lines for no file on disk")
        self.assertEqual(summary["flagged"], 3, summary)
        self.assertEqual(status, 1, summary)

    def test_hostile_names_given_directly(self):
        given = ["nul.exe", "setup.exe.", "TOOL.COM", "a*b", "CON", "zero-link", "../exact/zz-socket"]
        paths = [windows_form(os.path.normpath(os.path.join(self.tree, n))) for n in given]
        # A process's memory: Linux lists it as an empty regular file that fails every read.
        memory = windows_form("/proc/self/mem")
        status, lines, summary = self.scan(*paths, memory)
        self.assertEqual([line["path"] for line in lines], paths + [memory])
        memory_line = lines.pop()
        self.assert_reason_in_words(memory_line)
        self.assertIn("memory", memory_line["error"])
        self.assertNotIn("device is not ready", memory_line["error"])
        for line in lines[:3]:
            self.assertEqual(line.get("md5"), main_job.EICAR_MD5, line)
        with open(os.path.join(self.tree, "a*b"), "rb") as f:
            self.assertEqual(lines[3].get("md5"), md5(f.read()), lines[3])
        with open(os.path.join(self.tree, "CON"), "rb") as f:
            self.assertEqual(lines[4].get("md5"), md5(f.read()), lines[4])
        for line in lines[5:]:
            self.assert_reason_in_words(line)
            self.assertIn("not a regular file", line["error"])
        self.assertEqual(summary["flagged"], 3, summary)
        self.assertEqual(status, 1, summary)

    def test_names_that_are_not_utf8_get_their_own_digest_or_a_reason(self):
        expected = {}   # each file's Linux path -> its digest
        for raw in os.listdir(os.fsencode(self.undecodable)):
            path = os.path.join(os.fsencode(self.undecodable), raw)
            with open(path, "rb") as f:
                expected[path] = md5(f.read())
        for options, given in (([], windows_form(self.undecodable)), (["--unix-paths"], self.undecodable)):
            _, lines, summary = self.scan(given, options=options)
            with self.subTest(options=options):
                # The text shows each byte that is not UTF-8 as U+FFFD, so two of them look alike;
                # the Linux path's bytes beside it tell each file apart, exactly.
                self.assertEqual({line_bytes(line): line["md5"] for line in lines}, expected, lines)
                self.assertEqual(summary["scanned"], 3, summary)

    def check_exact_lines(self, lines, shown):
        """Each name of the exact tree has one line, found by `shown(linux path bytes)`, with the
        digest and verdict of its own file; second names point at the first, links that lead nowhere
        and folder links are reported in words."""
        oracle = self.exact_oracle()
        by_path = {}
        for line in lines:
            key = line_bytes(line)
            self.assertNotIn(key, by_path, "two lines show one path: %r" % line)
            by_path[key] = line
        self.assertEqual(sorted(by_path), sorted(shown(p) for p in oracle), "one line per name, each path exact")
        first_of_inode = {}
        for path, (kind, digest, inode) in sorted(oracle.items()):
            line = by_path[shown(path)]
            with self.subTest(path=path):
                if kind in ("file", "link"):
                    self.assertEqual(line["status"], "scanned", line)
                    self.assertEqual(line["md5"], digest, line)
                    malicious = digest == main_job.EICAR_MD5
                    self.assertEqual(line["engines"]["nd"]["word"], "malicious" if malicious else "no verdict", line)
                    first_of_inode.setdefault(inode, []).append(line)
                elif kind == "folder-link":
                    # Not followed by design: listed as skipped, with the reason, and no error.
                    self.assertEqual(line["status"], "skipped", line)
                    self.assertIn("link to a folder", line["reason"])
                else:
                    words = {"dangling": "link to nothing", "loop": "loop of symbolic links",
                             "other": "not a regular file"}[kind]
                    self.assert_reason_in_words(line)
                    self.assertIn(words, line["error"])
        for inode, names in first_of_inode.items():
            firsts = [line for line in names if "sameAs" not in line]
            self.assertEqual(len(firsts), 1, "one name of each file is read: %r" % names)
            for line in names:
                if line is not firsts[0]:
                    self.assertEqual(line_bytes(line, "sameAs"), line_bytes(firsts[0]), line)
        return by_path

    def test_every_name_gets_a_line_with_its_exact_linux_path(self):
        status, lines, summary = self.scan(self.exact, options=["--unix-paths"])
        by_path = self.check_exact_lines(lines, lambda path: path)
        for path in self.malicious:
            self.assertTrue(by_path[path]["flagged"], path)
        self.assertEqual(summary["flagged"], len(self.malicious), summary)
        self.assertEqual(summary["sameFile"], 2, summary)
        self.assertEqual(status, 1, summary)

    def test_windows_form_throughout_without_unix_paths(self):
        _, lines, _ = self.scan(windows_form(self.exact))
        shown = []
        for line in lines:
            self.assertTrue(line["path"].startswith("Z:\\"), line)
            if "linuxPathBytes" in line:
                # The Windows form cannot carry this name (bytes that are not UTF-8, a backslash):
                # its Linux path's bytes come with it.
                linux = line_bytes(line)
                self.assertEqual(line["path"], windows_bytes(linux).decode("utf-8", "replace"), line)
                shown.append(linux)
            else:
                shown.append(line["path"].encode("utf-8"))
        expected = [p if b"\\" in p or not is_utf8(p) else windows_bytes(p) for p in self.exact_oracle()]
        self.assertEqual(sorted(shown), sorted(expected))

    def test_table_shows_each_path_escaped_and_never_raw(self):
        with main_job.CloudServer(verdicts=main_job.SAMPLE_VERDICTS):
            result = scan_job_support.run_scan(BUILD_DIR, ["--no-progress", "--unix-paths", "--", self.exact],
                                               timeout=SCAN_BOUND_S)
        table = result.stdout.decode("utf-8")
        for c in table:
            self.assertTrue(c == "\n" or ord(c) >= 0x20 and ord(c) != 0x7F and not 0x80 <= ord(c) <= 0x9F and
                            ord(c) != 0x202E, "raw control character %r" % c)
        rows = table.split("\n\n")[0].splitlines()[1:]
        oracle = self.exact_oracle()
        self.assertEqual(len(rows), len(oracle), table)
        for path in oracle:
            form = table_form(path)
            matching = [row for row in rows if row.endswith("   " + form) or row.endswith("  " + form) or
                        (" " + form + "  (same file as ") in row]
            self.assertEqual(len(matching), 1, "%r shown as %r in %r" % (path, form, matching))


    def test_each_file_costs_the_open_read_close_floor_of_wine_server_requests(self):
        """The requests a scan of more files makes beyond those of a scan of fewer, per file: the
        open, the descriptor's look-up and the close; no query of the size and times may look the
        file's Unix name up in the server (each would be one request more). The same whether the
        scan's own threads read (a few files) or reader processes read beside them (enough files
        for two, in both scans)."""
        scan = os.path.join(BUILD_DIR, "bin", "scan.exe")
        # The Wine server writes the trace, to its own standard error: each scan gets a server of
        # its own (the build's may already run, for other tests) through a prefix of links to the
        # build's, and its trace ends when that server does.
        build_prefix = os.path.join(BUILD_DIR, "wineprefix")
        prefix = os.path.join(self.root, "traced-prefix")
        os.makedirs(prefix)
        for name in os.listdir(build_prefix):
            os.symlink(os.path.join(build_prefix, name), os.path.join(prefix, name))

        def requests(files):
            folder = os.path.join(self.root, "requests-%d" % files)
            os.makedirs(folder)
            for i in range(files):
                with open(os.path.join(folder, "f%04d" % i), "wb") as f:
                    # Large enough that the reader processes, started after the threads, read a
                    # good share of the files.
                    f.write(b"file %d" % i + bytes(65536))
            with main_job.CloudServer(verdicts=main_job.SAMPLE_VERDICTS):
                result = subprocess.run(main_job.wine_env(BUILD_DIR) + ["env", "WINEPREFIX=" + prefix,
                                                                         "WINEDEBUG=+server", "wine", scan,
                                        "--no-progress", "--json", "--batch-size=1000", "--", windows_form(folder)],
                                        capture_output=True, timeout=SCAN_BOUND_S, stdin=subprocess.DEVNULL)
            self.assertEqual(json.loads(result.stdout.splitlines()[-1])["scanned"], files)
            return collections.Counter(re.findall(rb"^[0-9a-f]+: (create_file|get_handle_fd|close_handle|"
                                                  rb"get_handle_unix_name|alloc_file_handle)\((?!\) =)",
                                                  result.stderr, re.M)), result.stderr

        for fewer, more in ((1, 41), (512, 767)):
            with self.subTest(files=(fewer, more)):
                counted_fewer, _ = requests(fewer)
                counted_more, log = requests(more)
                self.assertGreater(counted_fewer[b"create_file"], fewer, "no trace of the server's requests")
                if fewer > 1:
                    # Requests of the reader processes are in the log too (each names itself).
                    self.assertIn(b"--digest-reader", log)
                extra = counted_more - counted_fewer
                self.assertEqual(extra[b"get_handle_unix_name"], 0, extra)
                self.assertLessEqual(sum(extra.values()) / (more - fewer), 3.5, extra)


if __name__ == "__main__":
    BUILD_DIR, args = scan_job_support.test_build_dir(sys.argv, "scan_names_test.py")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
