#!/usr/bin/env python3
"""The main job for a person: start the reference cloud lookup server with a small built-in verdict
database, scan the given paths (Linux paths, translated for Wine) or a sample folder made here with
the scan command under Wine, print its output, and stop everything that was started.

  main_job.py --build-dir DIR [--samples-dir DIR] [scan options] [PATH...]

Scan options (anything starting with "-") go to the scan command unchanged; "--" ends them. The exit
status is the scan command's: 0 nothing found, 1 something flagged, 2 an error.

The module also serves the end-to-end tests: CloudServer (started and stopped by a with-block),
SAMPLE_VERDICTS, make_sample_folder, windows_paths and run_scan.
"""
import hashlib
import json
import os
import subprocess
import sys
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLOUD_SERVER = os.path.join(ROOT, "testing", "cloud_server", "cloud_server.py")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")

# The standard antivirus test file, put together here so that this source is not itself a copy.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")
EICAR_MD5 = "44d88612fea8a8f36de82e1278abb02f"
assert hashlib.md5(EICAR).hexdigest() == EICAR_MD5

# The sample folder: name, content, and the answer of the built-in database (None: not listed).
# Result levels: "0" clean, "1" grey, "2" suspicious, "3" malicious.
SAMPLES = [
    ("eicar.com", EICAR, ("3", "EICAR-Test-File")),
    ("empty.txt", b"", ("0", "")),
    ("readme.txt", b"A harmless text file that the sample database knows as clean.\n", ("0", "")),
    ("grey-sample.txt", b"A harmless text file that the sample database lists as grey.\n",
     ("1", "Sample.Grey.Listed")),
    ("suspicious-sample.txt", b"A harmless text file that the sample database lists as suspicious.\n",
     ("2", "Sample.Suspicious.Listed")),
    ("not-listed.txt", b"A harmless text file that the sample database does not know.\n", None),
]

# Digests of well-known harmless test files that the built-in database answers, beside the samples.
KNOWN_TEST_FILES = [
    (EICAR_MD5, "3", "EICAR-Test-File"),                             # eicar.com, eicar.com.txt
    ("6ce6f415d8475545be5ba114f208b0ff", "3", "EICAR-Test-File.zip"),  # eicar_com.zip
    ("e4968ef99266df7c9a1f0637d2389dab", "3", "EICAR-Test-File.zip2"),  # eicarcom2.zip
    ("d41d8cd98f00b204e9800998ecf8427e", "0", ""),                    # the empty file
]


def sample_verdicts():
    """[[md5, rl, tn], ...]: the known test files and every listed sample."""
    rows = {d: [d, rl, tn] for d, rl, tn in KNOWN_TEST_FILES}
    for _, content, answer in SAMPLES:
        if answer:
            d = hashlib.md5(content).hexdigest()
            rows[d] = [d, answer[0], answer[1]]
    return list(rows.values())


SAMPLE_VERDICTS = sample_verdicts()


def make_sample_folder(path):
    """Writes the sample files into `path` (made if needed); returns the folder."""
    os.makedirs(path, exist_ok=True)
    for name, content, _ in SAMPLES:
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)
    return path


class CloudServer:
    """The reference cloud lookup server on 127.0.0.1:port, for the length of a with-block. It ends
    when its standard input closes; a server that does not is killed, and its process waited for."""

    def __init__(self, port=80, verdicts=(), wrap=None):
        self.port = port
        self.verdicts = [list(v) for v in verdicts]
        self.wrap = wrap
        self.process = None
        self._stderr = []

    def __enter__(self):
        self.process = subprocess.Popen(
            # Standard input ending stops the server; the idle limit is a net for a runner that died.
            [sys.executable, CLOUD_SERVER, "--port", str(self.port), "--watch-stdin",
             "--idle-exit", "3600", "--bind-wait", "15"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._drain = threading.Thread(target=self._drain_stderr, daemon=True)
        self._drain.start()
        line = self._read_line(timeout=30)
        if not line.startswith("listening"):
            self.__exit__(None, None, None)
            raise RuntimeError("the cloud server did not start: %s %s" % (line, "".join(self._stderr)))
        if self.verdicts:
            self.control({"op": "verdicts", "add": self.verdicts})
        if self.wrap is not None:
            self.control({"op": "config", "wrap": bool(self.wrap)})
        return self

    def _drain_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line.decode("utf-8", "replace"))

    def _read_line(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        return result[0].decode("utf-8", "replace").strip() if result else ""

    def control(self, request):
        data = json.dumps(request).encode("utf-8")
        req = urllib.request.Request("http://127.0.0.1:%d/control" % self.port, data=data, method="POST")
        with urllib.request.urlopen(req, timeout=10) as answer:
            reply = json.loads(answer.read().decode("utf-8"))
        if not reply.get("ok"):
            raise RuntimeError("cloud server refused %s: %s" % (request.get("op"), reply))
        return reply

    def __exit__(self, *exc):
        if self.process is None:
            return False
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._drain.join(10)
        self.process.stdout.close()
        self.process.stderr.close()
        self.process = None
        return False


def wine_env(build_dir):
    return [WINE_ENV, build_dir]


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
    # Wine's default drive Z: is the Linux root.
    return ["Z:" + p.replace("/", "\\") for p in absolute]


def run_scan(build_dir, arguments, capture=True, timeout=1800):
    """Runs scan.exe under the build tree's Wine prefix; returns the CompletedProcess."""
    scan = os.path.join(build_dir, "bin", "scan.exe")
    return subprocess.run(wine_env(build_dir) + ["wine", scan] + list(arguments),
                          capture_output=capture, timeout=timeout, stdin=subprocess.DEVNULL)


def split_arguments(arguments):
    """(options, paths) from a command line where "-..." are options and "--" ends them."""
    options, paths = [], []
    only_paths = False
    for a in arguments:
        if only_paths or not a.startswith("-") or a == "-":
            paths.append(a)
        elif a == "--":
            only_paths = True
        else:
            options.append(a)
    return options, paths


def main(argv):
    build_dir = None
    samples_dir = None
    rest = []
    i = 0
    while i < len(argv):
        if argv[i] == "--build-dir" and i + 1 < len(argv):
            build_dir = argv[i + 1]
            i += 2
        elif argv[i] == "--samples-dir" and i + 1 < len(argv):
            samples_dir = argv[i + 1]
            i += 2
        else:
            rest = argv[i:]
            break
    if not build_dir:
        print("main_job: --build-dir is required", file=sys.stderr)
        return 2
    build_dir = os.path.abspath(build_dir)
    options, paths = split_arguments(rest)
    if not paths and not any(o in ("--help", "-h") for o in options):
        folder = make_sample_folder(samples_dir or os.path.join(build_dir, "samples"))
        print("main_job: no path given; scanning the sample folder %s" % folder, file=sys.stderr)
        paths = [folder]
    win_paths = windows_paths(build_dir, paths)
    try:
        with CloudServer(port=80, verdicts=SAMPLE_VERDICTS):
            sys.stdout.flush()
            result = run_scan(build_dir, options + ["--"] + win_paths, capture=False, timeout=None)
            return result.returncode
    except RuntimeError as e:
        print("main_job: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
