#!/usr/bin/env python3
"""The scan command end to end over the real chain: scan.exe -> Corvane.exe -> Tessark.dll ->
Nubrel.dll -> the reference cloud lookup server on 127.0.0.1:80, under the build tree's Wine prefix.

  scan_cloud_test.py --build-dir DIR

The server's database knows the digests of the files made here (computed with hashlib, so the
scan command's streaming MD5 is checked against an independent implementation); the answers must
come back on the right files, in the JSON lines and in the table, with the scanners' exit statuses.
"""
import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import main_job  # noqa: E402
import scan_job_support  # noqa: E402
from main_job import md5  # noqa: E402

BUILD_DIR = None
LARGE_SIZE = 24 * 1024 * 1024 + 12345   # many read chunks, the last one partial
NO_OWN_NETWORK = main_job.own_network_problem()


def large_bytes():
    block = hashlib.sha256(b"large sample").digest() * 2048   # 64 KiB, not all one byte
    data = block * (LARGE_SIZE // len(block) + 1)
    return data[:LARGE_SIZE]


class FileHolder:
    """hold_file.exe keeps a file open with no sharing for the length of a with-block."""

    def __init__(self, path):
        self.path = path
        self.process = None

    def __enter__(self):
        exe = os.path.join(BUILD_DIR, "bin", "hold_file.exe")
        win = scan_job_support.windows_paths(BUILD_DIR, [self.path])[0]
        self.process = subprocess.Popen(main_job.wine_env(BUILD_DIR) + ["wine", exe, win],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = main_job.read_line(self.process.stdout, timeout=60)
        if line is None or line.strip() != b"held":
            self.__exit__()
            raise RuntimeError("hold_file.exe did not hold %s" % self.path)
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        return False


class ScanOverTheCloud(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vx-scan-e2e-")
        cls.folder = os.path.join(cls.root, "data")
        os.makedirs(os.path.join(cls.folder, "sub"))
        # name -> (content, database answer or None, expected word, expected name)
        cls.files = {
            "eicar.com": (main_job.EICAR, ("3", "EICAR-Test-File"), "malicious", "EICAR-Test-File"),
            "clean.txt": (b"clean content\n", ("0", ""), "clean", ""),
            "grey.txt": (b"grey content\n", ("1", "Grey.Thing"), "grey", "Grey.Thing"),
            "sub/suspicious.txt": (b"suspicious content\n", ("2", "Sus.Thing"), "suspicious", "Sus.Thing"),
            "sub/unknown.txt": (b"nobody knows this\n", None, "no verdict", ""),
            "empty.txt": (b"", ("0", ""), "clean", ""),
            "large.bin": (large_bytes(), ("3", "Large.Sample"), "malicious", "Large.Sample"),
            "\u00e9t\u00e9 \u4e2d.txt": (b"non-ASCII name\n", ("0", ""), "clean", ""),
        }
        cls.verdicts = []
        for name, (content, answer, _, _) in cls.files.items():
            with open(os.path.join(cls.folder, name), "wb") as f:
                f.write(content)
            if answer:
                cls.verdicts.append([md5(content), answer[0], answer[1]])
        cls.locked = os.path.join(cls.folder, "locked.bin")
        with open(cls.locked, "wb") as f:
            f.write(b"held by another program")
        # A link back to the folder itself: the walk must neither loop nor list files twice.
        os.symlink("..", os.path.join(cls.folder, "sub", "loop"))
        cls.clean_folder = os.path.join(cls.root, "clean")
        os.makedirs(cls.clean_folder)
        with open(os.path.join(cls.clean_folder, "clean.txt"), "wb") as f:
            f.write(b"clean content\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def scan(self, *arguments, paths):
        result = scan_job_support.run_scan(BUILD_DIR, ["--no-progress"] + list(arguments) + ["--"] +
                                           scan_job_support.windows_paths(BUILD_DIR, paths), timeout=600)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8", "replace")

    def json_scan(self, *arguments, paths):
        status, out, err = self.scan("--json", *arguments, paths=paths)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertTrue(lines, err)
        self.assertEqual(lines[-1]["type"], "summary", out)
        files = {}
        for line in lines[:-1]:
            self.assertEqual(line["type"], "file")
            rel = os.path.relpath(self.linux_path(line["path"]), self.folder).replace(os.sep, "/")
            self.assertNotIn(rel, files, "listed twice")
            files[rel] = line
        return status, files, lines[-1], err

    def linux_path(self, windows_path):
        self.assertTrue(windows_path.startswith("Z:\\"), windows_path)
        return windows_path[2:].replace("\\", "/")

    def test_folder_with_known_digests_in_json_lines(self):
        with main_job.CloudServer(verdicts=self.verdicts) as server, FileHolder(self.locked):
            status, files, summary, err = self.json_scan("--batch-size=3", paths=[self.folder])
            log = server.control({"op": "log"})["log"]
        self.assertEqual(status, 1, err)
        self.assertEqual(set(files), set(self.files) | {"locked.bin", "sub/loop"})
        for name, (content, _, word, threat) in self.files.items():
            with self.subTest(name=name):
                line = files[name]
                self.assertEqual(line["status"], "scanned")
                self.assertEqual(line["md5"], md5(content))
                self.assertEqual(line["size"], len(content))
                self.assertEqual(line["engines"]["nd"]["word"], word)
                self.assertEqual(line["engines"]["nd"]["name"], threat)
                self.assertEqual(line["flagged"], word in ("suspicious", "malicious"))
                self.assertEqual(line["engines"]["qm"]["state"], "absent")
                self.assertEqual(line["engines"]["qh"]["state"], "absent")
        self.assertEqual(files["locked.bin"]["status"], "unreadable")
        self.assertEqual(files["locked.bin"]["code"], 32)
        # The link back to the folder is named, not followed.
        self.assertEqual(files["sub/loop"]["status"], "skipped")
        self.assertIn("a link to a folder, not followed", files["sub/loop"]["reason"])
        self.assertEqual(summary["files"], len(self.files) + 2)
        self.assertEqual(summary["skipped"], 1)
        self.assertEqual(summary["unreadable"], 1)
        self.assertEqual(summary["flagged"], 3)
        self.assertEqual(summary["engines"]["nd"]["counts"],
                         {"malicious": 2, "suspicious": 1, "grey": 1, "clean": 3, "no verdict": 1})
        self.assertEqual(summary["exit"], 1)
        self.assertEqual(summary["errors"], [])
        # Eight readable files in batches of at most three, each one lookup with the canary.
        batches = [entry["batch"] for entry in log if entry.get("type") == "query" and "batch" in entry]
        self.assertEqual(sorted(batches, reverse=True), [4, 4, 3], log)

    def test_table_and_exit_statuses(self):
        with main_job.CloudServer(verdicts=self.verdicts):
            status, out, err = self.scan(paths=[self.clean_folder])
            self.assertEqual(status, 0, out + err)
            self.assertIn("Flagged: none", out)

            status, out, err = self.scan(paths=[os.path.join(self.folder, "eicar.com"), self.clean_folder])
            self.assertEqual(status, 1, out + err)
            rows = out.splitlines()
            self.assertTrue(rows[0].startswith("Own cloud"), out)
            eicar = [r for r in rows if r.endswith("eicar.com")]
            self.assertEqual(len(eicar), 1, out)
            self.assertIn("malicious  EICAR-Test-File", eicar[0])
            self.assertIn("absent", eicar[0])
            self.assertIn("Own cloud: 1 malicious, 1 clean", out)
            self.assertIn("Tencent: absent (QmScan.dll is not beside the engine hub)", out)

            with FileHolder(self.locked):
                status, out, err = self.scan(paths=[self.locked, self.clean_folder])
            self.assertEqual(status, 2, out + err)
            self.assertIn("not read: ", out)

            status, out, err = self.scan(paths=[os.path.join(self.root, "does-not-exist")])
            self.assertEqual(status, 2, out + err)

    def test_failed_lookups_never_look_clean(self):
        unknown = os.path.join(self.folder, "sub", "unknown.txt")
        # A healthy scan of a file nobody knows: "no verdict", no note, exit 0.
        with main_job.CloudServer(verdicts=self.verdicts):
            status, files, summary, err = self.json_scan(paths=[unknown])
        self.assertEqual(status, 0, err)
        self.assertEqual(files["sub/unknown.txt"]["engines"]["nd"]["word"], "no verdict")
        self.assertFalse(summary["nothingAnswered"], summary)
        self.assertEqual(summary["engines"]["nd"]["failed"], 0)

        # No server at all: every lookup fails; no file is "no verdict".
        status, files, summary, err = self.json_scan(paths=[unknown, self.clean_folder])
        self.assertEqual(status, 2, err)
        for name, line in files.items():
            self.assertEqual(line["status"], "no result", name)
        self.assertTrue(summary["nothingAnswered"], summary)
        self.assertEqual(summary["engines"]["nd"]["failed"], 2)
        self.assertTrue(any(e.startswith("Own cloud: the lookup failed for 2 files") for e in summary["errors"]),
                        summary)
        status, out, err = self.scan(paths=[unknown])
        self.assertEqual(status, 2, out + err)
        self.assertIn("Note: no engine gave a verdict for any file", out)
        self.assertNotIn("no verdict", out)

    def test_a_server_that_fails_after_the_first_batch(self):
        names = ["clean.txt", "grey.txt", "sub/unknown.txt", "sub/suspicious.txt"]
        paths = [os.path.join(self.folder, n) for n in names]
        failures = [{"kind": "http", "code": 500, "text": "internal error"}, {"kind": "empty"},
                    {"kind": "status", "text": "ERR_500"}]
        with main_job.CloudServer(verdicts=self.verdicts) as server:
            server.control({"op": "script", "query": [{"kind": "normal"}] + failures})
            status, files, summary, err = self.json_scan("--batch-size=1", paths=paths)
        self.assertEqual(status, 2, err)
        self.assertEqual(files["clean.txt"]["status"], "scanned")
        self.assertEqual(files["clean.txt"]["engines"]["nd"]["word"], "clean")
        for name in names[1:]:
            with self.subTest(name=name):
                self.assertEqual(files[name]["status"], "no result")
                self.assertIn("lookup failed", files[name]["error"])
        self.assertEqual(summary["engines"]["nd"]["failed"], 3)
        self.assertFalse(summary["nothingAnswered"], summary)
        self.assertTrue(any(e.startswith("Own cloud: the lookup failed for 3 files (3 batches")
                            for e in summary["errors"]), summary)

    def main_job(self, *arguments, **popen):
        return subprocess.Popen([sys.executable, os.path.join(os.path.dirname(HERE), "main_job.py"),
                                 "--build-dir", BUILD_DIR] + list(arguments),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                start_new_session=True, **popen)

    def test_main_job_on_its_sample_folder(self):
        samples = os.path.join(self.root, "samples")
        job = self.main_job("--samples-dir", samples, "--port80-lock-held", "--server-arg", "--dict-length=20",
                            "--no-progress")
        out, err = job.communicate(timeout=600)
        out = out.decode("utf-8")
        self.assertEqual(job.returncode, 1, out + err.decode("utf-8", "replace"))
        expected = {"eicar.com": "malicious  EICAR-Test-File", "empty.txt": "clean",
                    "readme.txt": "clean", "grey-sample.txt": "grey  Sample.Grey.Listed",
                    "suspicious-sample.txt": "suspicious  Sample.Suspicious.Listed",
                    "not-listed.txt": "no verdict"}
        for name, cell in expected.items():
            # Linux paths in, Linux paths out.
            rows = [r for r in out.splitlines() if r.endswith(" " + os.path.join(samples, name))]
            self.assertEqual(len(rows), 1, out)
            self.assertTrue(rows[0].startswith(cell), rows[0])
        self.assertIn("Flagged: 2 files", out)
        self.assertNotIn("Note:", out)

    def test_main_job_passes_server_arguments_through(self):
        # The server's own --db option: a verdict only that database file knows reaches the scan.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "testing", "cloud_server"))
        from verdict_store import VerdictStore
        content = b"known only to the database file\n"
        target = os.path.join(self.root, "db-only.txt")
        with open(target, "wb") as f:
            f.write(content)
        database = os.path.join(self.root, "verdicts.db")
        store = VerdictStore(database)
        store.put(md5(content), "2", "Db.Only")
        store.close()
        job = self.main_job("--port80-lock-held", "--server-arg", "--db", "--server-arg=" + database, "--no-progress",
                            target)
        out, err = job.communicate(timeout=300)
        out = out.decode("utf-8")
        self.assertEqual(job.returncode, 1, out + err.decode("utf-8", "replace"))
        self.assertIn("suspicious  Db.Only", out)

        job = self.main_job("--port80-lock-held", "--server-arg=--no-such-option", self.clean_folder)
        out, err = job.communicate(timeout=300)
        self.assertEqual(job.returncode, 2)
        self.assertIn("unrecognized arguments: --no-such-option", err.decode("utf-8", "replace"))

    def test_main_job_against_a_server_that_takes_every_connection_away(self):
        # No control endpoint either: the job says what the scan found, with the scan's status.
        for fault in ("refuse", "accept-close"):
            with self.subTest(fault=fault):
                job = self.main_job("--port80-lock-held", "--no-progress", "--server-arg=--fault=" + fault,
                                    self.clean_folder)
                out, err = job.communicate(timeout=600)
                text = (out + err).decode("utf-8", "replace")
                self.assertEqual(job.returncode, 2, text)
                self.assertNotIn("Traceback", text)
                self.assertIn("Own cloud: the lookup failed for", text)

    def test_main_job_says_what_to_do_about_port_80(self):
        setting = os.path.join(self.root, "unprivileged_port_start")
        for value, euid, problem in [("1024", 1000, True), ("80", 1000, False), ("1024", 0, False)]:
            with open(setting, "w") as f:
                f.write(value + "\n")
            text = main_job.port80_problem(euid=euid, setting=setting)
            if problem:
                self.assertIn("run the command as root", text)
                self.assertIn("sysctl net.ipv4.ip_unprivileged_port_start=80", text)
            else:
                self.assertIsNone(text)
        # Options are checked before anything starts, and the job's check agrees with the scan
        # command's own on every case.
        cases = [["--batch-size", "5"], ["--batch-size=0"], ["--batch-size", "10001"], ["--batch-size=1x"],
                 ["--batch-timeout=86400"], ["--batch-timeout=0"], ["--engines=qh,ND"], ["--engines=nd,"],
                 ["--engines", "av"], ["--max-filesize=2k"], ["--max-filesize=0"], ["--max-filesize=5Q"],
                 ["--bogus"], ["--json=1"], ["-i", "--quiet"], ["--host="], ["--exclude", "*.tmp"]]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                job = self.main_job("--check-options", *arguments, "x")
                out, err = job.communicate(timeout=60)
                scan = scan_job_support.run_scan(BUILD_DIR, ["--no-progress", "--engine=Z:\\nowhere\\Tessark.dll"] +
                                                 arguments + ["Z:\\nowhere\\x"], timeout=120)
                scan_refused = b"usage: scan" in scan.stderr
                self.assertEqual(job.returncode == 2, scan_refused, err + scan.stderr)
                if job.returncode == 2:
                    self.assertTrue(err.startswith(b"scan: "), err)

    def test_a_signal_stops_the_main_job_and_everything_it_started(self):
        many = os.path.join(self.root, "many")
        os.makedirs(many, exist_ok=True)
        for i in range(400):
            with open(os.path.join(many, "f%04d.txt" % i), "wb") as f:
                f.write(b"file %d\n" % i)
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig):
                job = self.main_job("--port80-lock-held", "--json", "--no-progress", "--batch-size=1", many)
                first = job.stdout.readline()
                self.assertTrue(first.startswith(b'{"type":"file"'), first)
                scan_group = self.scan_group(many)
                self.assertIsNotNone(scan_group)
                job.send_signal(sig)
                out, err = job.communicate(timeout=120)
                err = err.decode("utf-8", "replace")
                self.assertEqual(job.returncode, 128 + sig, err)
                self.assertNotIn("Traceback", err)
                lines = [json.loads(line) for line in (first + out).decode("utf-8").splitlines()]
                self.assertEqual(lines[-1]["type"], "summary")
                self.assertGreater(lines[-1]["notScanned"], 0, lines[-1])
                self.assertGreater(lines[-1]["scanned"], 0, lines[-1])
                # The summary names the signal the job took (the scan itself gets a Ctrl-C).
                words = {signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP", signal.SIGINT: "Ctrl-C"}[sig]
                self.assertTrue(any(e.startswith("the scan was stopped (%s)" % words) for e in lines[-1]["errors"]),
                                lines[-1])
                # Neither the scan command nor a host it started is left.
                self.assertFalse(main_job.group_alive(scan_group))

    def test_waiting_for_port_80_is_said_and_a_signal_ends_the_wait(self):
        # On the machine's own loopback the job needs the port-80 lock, which this test holds.
        lock = os.path.join(self.root, "port80.lock")
        held = open(lock, "w")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)
        job = self.main_job("--shared-port80", self.clean_folder, env=dict(os.environ, VX_PORT80_LOCK=lock))
        line = job.stderr.readline()
        while line and b"waiting for port 80" not in line:
            line = job.stderr.readline()
        self.assertIn(b"waiting for port 80: another scan or test run holds it", line)
        job.send_signal(signal.SIGTERM)
        out, err = job.communicate(timeout=30)
        self.assertEqual(job.returncode, 128 + signal.SIGTERM)
        self.assertNotIn(b"Traceback", err)

    @unittest.skipIf(NO_OWN_NETWORK, "no network namespace can be made here")
    def test_the_main_job_serves_port_80_in_a_network_of_its_own(self):
        # Its server meets neither this test's nor any other run's port 80, and it waits for no lock.
        job = self.main_job("--no-progress", os.path.join(self.folder, "eicar.com"))
        out, err = job.communicate(timeout=300)
        err = err.decode("utf-8", "replace")
        self.assertEqual(job.returncode, 1, err)
        self.assertIn("malicious  EICAR-Test-File", out.decode("utf-8"))
        found = re.search(r"main-job runs in network namespace (net:\[\d+\]) of its own", err)
        self.assertIsNotNone(found, err)
        self.assertNotEqual(found.group(1), os.readlink("/proc/self/ns/net"))
        self.assertNotIn("waiting for port 80", err)

    def scan_group(self, folder):
        """The process group of the scan command that scans `folder`."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if b"scan.exe" in cmdline and folder.encode() in cmdline:
                return os.getpgid(int(pid))
        return None


if __name__ == "__main__":
    BUILD_DIR, args = scan_job_support.test_build_dir(sys.argv, "scan_cloud_test.py")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
