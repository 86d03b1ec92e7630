#!/usr/bin/env python3
"""The main job for a person: start the reference cloud lookup server with a small built-in verdict
database, scan the given paths (Linux paths, translated for Wine) or a sample folder made here with
the scan command under Wine, print its output, and stop everything that was started.

  main_job.py --build-dir DIR [--samples-dir DIR] [--server-arg=ARG]... [--port80-lock-held]
              [--shared-port80] [--end-wine] [--check-options] [scan options] [PATH...]

Scan options (anything starting with "-") go to the scan command unchanged; "--" ends them. Each
--server-arg=ARG (or --server-arg ARG), wherever it stands before "--", is added to the reference
server's command line, after the job's own arguments (so a later --port or --idle-exit wins). The
job runs again inside a network namespace of its own (scripts/port80-run.sh: its own loopback, and
a Wine prefix of its own whose wineserver starts in that namespace), so its server meets no other
scan or test run on the machine. Where no namespace can be made, and with --shared-port80 (the
server on the machine's own loopback, for a person who talks to it while the job runs), the job
takes the machine-wide port-80 lock (/tmp/vx-port80.lock, or VX_PORT80_LOCK) for as long as its
server runs, saying so on standard error while it waits. --port80-lock-held says that the caller
holds that lock already or has given the job a namespace of its own. --end-wine ends the prefix's
wineserver after the scan when the scan started it (or the prefix is the job's own, from
port80-run.sh) and nothing but the prefix's own services is left on it (instead of its 2-second
wait before it stops them), and leaves a server that ran before or serves another program alone.
--check-options only checks the scan options
against the scan command's usage text (tools/scan/usage.txt) and ends: 0, or 2 with the reason. SIGINT, SIGTERM and SIGHUP stop
the scan in order (it prints what was scanned so far), then the server; whatever the scan started
and did not end is killed. The exit status is the scan command's: 0 nothing found, 1 something
flagged, 2 an error; 128 plus the signal's number when a signal stopped the job.

The tests and benchmarks of the scan command use the job's own pieces too (CloudServer, started and
stopped by a with-block, SAMPLE_VERDICTS, EICAR, md5, read_line, wine_env, windows_form, and the
port-80 and Wine prefix helpers); what only they use is in tools/tests/scan_job_support.py.
"""
import errno
import fcntl
import hashlib
import json
import os
import pwd
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLOUD_SERVER = os.path.join(ROOT, "testing", "cloud_server", "cloud_server.py")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")

# The standard antivirus test file, put together here so that this source is not itself a copy.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")
EICAR_MD5 = "44d88612fea8a8f36de82e1278abb02f"


def md5(data):
    """The MD5 digest of `data` in lower-case hex, as the scan command prints it."""
    return hashlib.md5(data).hexdigest()


assert md5(EICAR) == EICAR_MD5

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
            d = md5(content)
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

    def __init__(self, port=80, verdicts=(), wrap=None, extra_args=()):
        self.port = port
        self.extra_args = list(extra_args)
        self.verdicts = [list(v) for v in verdicts]
        self.wrap = wrap
        self.process = None
        self._stderr = []

    def __enter__(self):
        self.process = subprocess.Popen(
            # Standard input ending stops the server; the idle limit is a net for a runner that died.
            [sys.executable, CLOUD_SERVER, "--port", str(self.port), "--watch-stdin",
             "--idle-exit", "3600", "--bind-wait", "15"] + self.extra_args,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            # Out of the caller's process group: a Ctrl-C at the terminal reaches the caller, which
            # stops the scan first and the server after it.
            start_new_session=True)
        self._drain = threading.Thread(target=self._drain_stderr, daemon=True)
        self._drain.start()
        line = (read_line(self.process.stdout, timeout=30) or b"").decode("utf-8", "replace").strip()
        if not line.startswith("listening"):
            self.__exit__(None, None, None)
            raise RuntimeError("the cloud server did not start: %s %s" % (line, "".join(self._stderr)))
        try:
            self._configure()
        except (OSError, ValueError, RuntimeError) as e:
            self.__exit__(None, None, None)
            raise RuntimeError("the cloud server did not take its verdicts: %s" % e)
        return self

    def _configure(self):
        # refuse and accept-close leave the server without a control endpoint: it gives no verdicts.
        if connection_fault(self.extra_args):
            return
        if self.verdicts:
            self.control({"op": "verdicts", "add": self.verdicts})
        if self.wrap is not None:
            self.control({"op": "config", "wrap": bool(self.wrap)})

    def _drain_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line.decode("utf-8", "replace"))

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


CONNECTION_FAULTS = ("refuse", "accept-close")


def connection_fault(server_args):
    """The --fault among the server's arguments (the last one wins) when it is one that takes every
    connection away, control included; None otherwise."""
    fault = None
    for i, a in enumerate(server_args):
        if a.startswith("--fault="):
            fault = a[len("--fault="):]
        elif a == "--fault" and i + 1 < len(server_args):
            fault = server_args[i + 1]
    return fault if fault in CONNECTION_FAULTS else None


def read_line(stream, timeout):
    """One line read from `stream` (bytes, with its newline), or None when none came within
    `timeout` seconds. The read runs on a daemon thread, so a peer that never writes cannot hold
    the caller."""
    result = []
    reader = threading.Thread(target=lambda: result.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return result[0] if result else None


def wine_env(build_dir):
    return [WINE_ENV, build_dir]


def windows_form(linux_path):
    """An absolute Linux path as Wine names it through its default drive Z: (the Linux root)."""
    return "Z:" + linux_path.replace("/", "\\")


USAGE_FILE = os.path.join(ROOT, "tools", "scan", "usage.txt")


def scan_option_table():
    """{option: takes a value} for every option the scan command's usage text lists."""
    table = {}
    with open(USAGE_FILE, encoding="utf-8") as f:
        for line in f:
            match = re.match(r"  ((?:-\w, )?--[a-z-]+(?:=[A-Z]+)?)\s", line)
            if not match:
                continue
            for name in match.group(1).split(", "):
                key, _, value = name.partition("=")
                table[key] = bool(value)
    return table


def _number(text, low, high):
    return text.isdigit() and text.isascii() and len(text) <= 9 and low <= int(text) <= high


def _size(text):
    digits = text[:-1] if text[-1:].upper() in ("K", "M", "G") else text
    multiplier = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:].upper(), 1)
    return (digits.isdigit() and digits.isascii() and len(digits) <= 15 and int(digits) > 0 and
            int(digits) * multiplier < (1 << 64))


# The values the scan command takes (scan_options.cpp), checked here too so that a bad one is
# told before any build or server; the end-to-end test holds both to the same answers.
VALUE_CHECKS = {
    "--engines": (lambda v: bool(v) and all(w.lower() in ("nd", "qm", "qh", "all") for w in v.split(",")),
                  "a comma-separated list of nd, qm, qh or all"),
    "--batch-size": (lambda v: _number(v, 1, 10000), "a number from 1 to 10000"),
    "--batch-timeout": (lambda v: _number(v, 1, 86400), "a number of seconds from 1 to 86400"),
    "--max-filesize": (_size, "a size in bytes with an optional K, M or G"),
}


def wants_sample_folder(options, paths, table=None):
    """True when the job is given nothing to scan: no path and no --file-list, in either form (nor
    --help or --version, which scan nothing). `options` as split_arguments gives them."""
    if paths:
        return False
    table = scan_option_table() if table is None else table
    i = 0
    while i < len(options):
        name, has_value, _ = options[i].partition("=")
        if name in ("--file-list", "--help", "-h", "--version", "-V"):
            return False
        i += 2 if table.get(name) and not has_value else 1
    return True


def check_value(name, value):
    check, words = VALUE_CHECKS.get(name, (bool, "a value"))
    if not check(value):
        raise JobError('%s takes %s, not "%s"' % (name, words, value))


def split_arguments(arguments, table=None, server_args=None):
    """(options, paths) from a command line where "-..." are options and "--" ends them. An option
    that takes a value keeps it with it, in both forms (--opt=VALUE, --opt VALUE). Given a list as
    `server_args`, a --server-arg=ARG or --server-arg ARG before "--" goes there, wherever it
    stands. Raises JobError for an option the scan command does not have or a value that is
    missing."""
    table = scan_option_table() if table is None else table
    options, paths = [], []
    only_paths = False
    i = 0
    while i < len(arguments):
        a = arguments[i]
        i += 1
        if only_paths or not a.startswith("-") or a == "-":
            paths.append(a)
            continue
        if a == "--":
            only_paths = True
            continue
        if server_args is not None and take_server_arg(a, arguments, i, server_args):
            i += 0 if a.startswith("--server-arg=") else 1
            continue
        name, has_value, _ = a.partition("=")
        if name not in table or (has_value and not table[name]):
            raise JobError('unknown option "%s" (scripts/scan.sh --help lists them)' % a)
        if table[name] and not has_value:
            if i >= len(arguments):
                raise JobError("%s needs a value" % name)
            check_value(name, arguments[i])
            options += [name, arguments[i]]
            i += 1
        else:
            if table[name]:
                check_value(name, a.partition("=")[2])
            options.append(a)
    return options, paths


def take_server_arg(argument, arguments, i, server_args):
    """True when `argument` is the job's --server-arg=ARG, or --server-arg with its ARG at
    arguments[i]; ARG is added to `server_args`."""
    if argument.startswith("--server-arg="):
        server_args.append(argument[len("--server-arg="):])
        return True
    if argument != "--server-arg":
        return False
    if i >= len(arguments):
        raise JobError("--server-arg needs a value")
    server_args.append(arguments[i])
    return True


PORT80_LOCK = os.environ.get("VX_PORT80_LOCK", "/tmp/vx-port80.lock")
PORT80_RUN = os.path.join(ROOT, "scripts", "port80-run.sh")
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
SCAN_STOP_WAIT = 30      # seconds a stopped scan has to print its results and stop its host
LEFTOVER_WAIT = 30       # seconds for the scan's host to end after the scan command


class JobError(Exception):
    """A reason in words why the job cannot run."""


def port80_problem(euid=None, setting="/proc/sys/net/ipv4/ip_unprivileged_port_start"):
    """Words for a person who cannot serve on port 80 here, or None."""
    if (os.geteuid() if euid is None else euid) == 0:
        return None
    try:
        with open(setting) as f:
            start = int(f.read().strip())
    except (OSError, ValueError):
        start = 1024
    if start <= 80:
        return None
    return ("the reference cloud server listens on port 80, which only root may open on this machine: "
            "run the command as root, or allow unprivileged ports once with "
            "`sysctl net.ipv4.ip_unprivileged_port_start=80` (as root)")


def open_lock_file(path):
    """A descriptor of the lock file to flock, made when it is not there. Another user's lock file
    is opened for reading, which flock needs no more than (and /tmp's sticky bit may refuse
    O_CREAT on it); one that cannot be read either is told in words."""
    try:
        return os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    except PermissionError:
        pass
    try:
        return os.open(path, os.O_RDONLY)
    except OSError as e:
        try:
            owner = pwd_name(os.stat(path).st_uid)
        except OSError:
            owner = "another user"
        raise JobError("the machine-wide port-80 lock %s belongs to %s and cannot be opened here (%s): "
                       "ask its owner to make it readable (chmod a+r %s) or run the command as root"
                       % (path, owner, e.strerror, path))


def pwd_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return "user %d" % uid


def take_port80_lock(stopper):
    """The open lock file, held, or None when a stop signal came first; says on standard error
    when it has to wait. The blocking take runs on a thread of its own, so that the job queues
    behind the other waiters like they do and a signal still ends the wait at once."""
    fd = open_lock_file(PORT80_LOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return fd
    except OSError as e:
        if e.errno not in (errno.EAGAIN, errno.EACCES):
            os.close(fd)
            raise
    print("waiting for port 80: another scan or test run holds it", file=sys.stderr, flush=True)
    taken = threading.Event()

    def take():
        fcntl.flock(fd, fcntl.LOCK_EX)
        taken.set()

    # A daemon: when a signal ends the wait, the process ends with the thread still waiting, and
    # the lock (or the wait for it) goes with the process.
    threading.Thread(target=take, daemon=True).start()
    while not taken.wait(0.2):
        if stopper.signal is not None:
            return None
    return fd


def own_network_problem():
    """Why the job cannot have a network namespace of its own here, or None. The wrapper that makes
    the namespace is asked, so that the job and the wrapper never judge the machine apart."""
    if os.environ.get("VX_PORT80_PATH") == "lock":
        return "VX_PORT80_PATH=lock"
    try:
        asked = subprocess.run([PORT80_RUN, "--namespace-problem"], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return "the port-80 wrapper did not answer"
    if asked.returncode != 0:
        return "the port-80 wrapper did not answer"
    return asked.stdout.decode("utf-8", "replace").strip() or None


def enter_own_network(build_dir, argv, rest):
    """Runs the job again, with `argv` (whose scan part is `rest`), inside a network namespace of its
    own (port80-run.sh with its own prefix and its wineserver there), in place of this process.
    Returns only when no namespace can be made here, having said so."""
    problem = own_network_problem()
    if problem:
        print("main_job: port 80: no network namespace of its own (%s); the machine-wide lock %s instead"
              % (problem, PORT80_LOCK), file=sys.stderr, flush=True)
        return
    # With --end-wine the job ends its own prefix's wineserver at once after the scan; port80-run.sh
    # ends whatever is left of it once the job is over.
    job_part = argv[:len(argv) - len(rest)]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(PORT80_RUN, [PORT80_RUN, "--own-session", build_dir, "main-job", sys.executable,
                           os.path.abspath(__file__), "--port80-lock-held"] + job_part + list(rest),
              dict(os.environ, VX_PORT80_PATH="namespace"))


class Stopper:
    """Turns SIGINT, SIGTERM and SIGHUP into an orderly stop of the scan command: the first asks it
    to stop (it gets SIGINT, which it takes as Ctrl-C), the job then waits for it a bounded time."""

    def __init__(self):
        self.signal = None
        self.scan = None
        self.note_path = None
        self._previous = {}

    def __enter__(self):
        for s in STOP_SIGNALS:
            self._previous[s] = signal.signal(s, self._on_signal)
        return self

    def __exit__(self, *exc):
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        return False

    def _on_signal(self, signum, frame):
        if self.signal is None:
            self.signal = signum
            self.write_note()
        self.forward()

    def attach_note(self, path):
        """The file the scan reads the stop signal's name from (VX_SCAN_STOP_CAUSE), since all it
        gets is a Ctrl-C; written at once when the signal came first."""
        self.note_path = path
        if self.signal is not None:
            self.write_note()

    def write_note(self):
        if self.note_path is None:
            return
        try:
            with open(self.note_path, "w") as f:
                f.write(signal.Signals(self.signal).name + "\n")
        except (OSError, ValueError):
            pass

    def forward(self):
        if self.scan is not None and self.scan.poll() is None:
            try:
                os.kill(self.scan.pid, signal.SIGINT)
            except ProcessLookupError:
                pass


def stat_fields(pid):
    """The fields of /proc/PID/stat after the program's name (state, parent, group, ...), or None
    when the process is gone."""
    try:
        with open("/proc/%s/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rfind(b")") + 2:].split()


def group_alive(pgid):
    """True while a process of the group runs. A zombie does not count: it has ended, and only
    waits for the system's first process to reap it."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields and len(fields) > 2 and int(fields[2]) == pgid and fields[0] != b"Z":
            return True
    return False


def end_group(pgid, wait):
    """Waits up to `wait` seconds for every process of the group to end, then kills what is left."""
    deadline = time.monotonic() + wait
    while group_alive(pgid) and time.monotonic() < deadline:
        time.sleep(0.1)
    if group_alive(pgid):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def run_scan_stoppable(build_dir, arguments, stopper, stdin_needed=False):
    """Runs scan.exe in a process group of its own (the hosts it starts join it); returns its exit
    status. A stop signal gives it SCAN_STOP_WAIT seconds to finish in order."""
    scan = os.path.join(build_dir, "bin", "scan.exe")
    note_fd, note_path = tempfile.mkstemp(prefix="vx-scan-stop-")
    os.close(note_fd)
    stopper.attach_note(note_path)
    try:
        process = subprocess.Popen(wine_env(build_dir) + ["wine", scan] + list(arguments),
                                   env=dict(os.environ, VX_SCAN_STOP_CAUSE=windows_form(note_path)),
                                   stdin=None if stdin_needed else subprocess.DEVNULL, start_new_session=True)
    except BaseException:
        os.unlink(note_path)
        raise
    stopper.scan = process
    if stopper.signal is not None:
        stopper.forward()
    try:
        stop_deadline = None
        while True:
            try:
                status = process.wait(timeout=0.5)
                break
            except subprocess.TimeoutExpired:
                if stopper.signal is None:
                    continue
                # Asked to stop: the scan has SCAN_STOP_WAIT seconds from then to end in order.
                if stop_deadline is None:
                    stop_deadline = time.monotonic() + SCAN_STOP_WAIT
                elif time.monotonic() >= stop_deadline and process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
    finally:
        stopper.scan = None
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        end_group(process.pid, LEFTOVER_WAIT)
        stopper.note_path = None
        os.unlink(note_path)
    return status


# What Wine runs in a prefix of its own accord; a prefix running nothing else serves nobody.
WINE_SERVICES = {"services.exe", "explorer.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe",
                 "conhost.exe", "winemenubuilder.exe"}


def own_prefix():
    """The Wine prefix port80-run.sh gave this job alone (wine-env.sh takes it too), or None."""
    return os.environ.get("VX_WINEPREFIX") or None


def prefix_processes(build_dir):
    """[(pid, name)] of the processes running in the build tree's Wine prefix: its wineserver
    ("wineserver") and the Windows programs by file name."""
    prefix = os.path.realpath(own_prefix() or os.path.join(build_dir, "wineprefix"))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = f.read().split(b"\0")[0].decode("utf-8", "replace")
        except OSError:
            continue
        values = [v[len(b"WINEPREFIX="):] for v in environ if v.startswith(b"WINEPREFIX=")]
        if not values or os.path.realpath(os.fsdecode(values[0])) != prefix:
            continue
        name = program.replace("\\", "/").rsplit("/", 1)[-1].lower()
        found.append((int(entry), "wineserver" if name.startswith("wineserver") else name))
    return found


def prefix_server_running(build_dir):
    return any(name == "wineserver" for _, name in prefix_processes(build_dir))


def end_own_wine_server(build_dir, wait=10):
    """Ends the prefix's wineserver at once when only its services are left on it. Left alone, the
    server waits 2 seconds after the last program before it stops them, and `wineserver -k` gives
    them half a second to end before it kills them; neither has anything to wait for here. The
    services are killed, the server gets SIGTERM (it writes the registry out and ends). Any other
    program on the server (a test run, a person's) keeps it running, and nothing is waited for."""
    processes = prefix_processes(build_dir)
    if any(name != "wineserver" and name not in WINE_SERVICES for _, name in processes):
        return
    for pid, name in sorted(processes, key=lambda p: p[1] == "wineserver"):
        try:
            os.kill(pid, signal.SIGTERM if name == "wineserver" else signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + wait
    while any(process_alive(pid) for pid, _ in processes):
        if time.monotonic() >= deadline:
            for pid, _ in processes:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            return
        time.sleep(0.01)


def process_alive(pid):
    """True while the process runs (a zombie has ended)."""
    fields = stat_fields(pid)
    return bool(fields) and fields[0] != b"Z"


def parse_job_arguments(argv):
    job = {"build_dir": None, "samples_dir": None, "server_args": [], "lock_held": False, "end_wine": False,
           "check_options": False, "shared_port80": False}
    rest = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--build-dir", "--samples-dir", "--server-arg") and i + 1 < len(argv):
            key = {"--build-dir": "build_dir", "--samples-dir": "samples_dir", "--server-arg": "server_args"}[a]
            if key == "server_args":
                job[key].append(argv[i + 1])
            else:
                job[key] = argv[i + 1]
            i += 2
        elif a.startswith("--server-arg="):
            job["server_args"].append(a[len("--server-arg="):])
            i += 1
        elif a == "--port80-lock-held":
            job["lock_held"] = True
            i += 1
        elif a == "--shared-port80":
            job["shared_port80"] = True
            i += 1
        elif a == "--end-wine":
            job["end_wine"] = True
            i += 1
        elif a == "--check-options":
            job["check_options"] = True
            i += 1
        else:
            rest = argv[i:]
            break
    return job, rest


def main(argv):
    job, rest = parse_job_arguments(argv)
    try:
        options, paths = split_arguments(rest, server_args=job["server_args"])
    except JobError as e:
        print("scan: %s" % e, file=sys.stderr)
        return 2
    if job["check_options"]:
        return 0
    if not job["build_dir"]:
        print("main_job: --build-dir is required", file=sys.stderr)
        return 2
    build_dir = os.path.abspath(job["build_dir"])
    if not job["lock_held"] and not job["shared_port80"]:
        enter_own_network(build_dir, argv, rest)
    with Stopper() as stopper:
        try:
            problem = port80_problem()
            if problem:
                raise JobError(problem)
            if wants_sample_folder(options, paths):
                folder = make_sample_folder(job["samples_dir"] or os.path.join(build_dir, "samples"))
                print("main_job: no path given; scanning the sample folder %s" % folder, file=sys.stderr)
                paths = [folder]
            # Linux paths as the person typed them, made absolute; the scan command has Wine
            # translate them (--unix-paths) and shows them as Linux paths again.
            scan_paths = [p if p == "-" else os.path.abspath(p) for p in paths]
            lock = None if job["lock_held"] else take_port80_lock(stopper)
            try:
                if stopper.signal is not None:
                    return 128 + stopper.signal
                with CloudServer(port=80, verdicts=SAMPLE_VERDICTS, extra_args=job["server_args"]):
                    sys.stdout.flush()
                    if stopper.signal is not None:
                        return 128 + stopper.signal
                    # The scan command shows Linux paths and takes the Linux paths of its lists.
                    # In a prefix of the job's own, the server port80-run.sh started is the job's.
                    server_before = job["end_wine"] and not own_prefix() and prefix_server_running(build_dir)
                    status = run_scan_stoppable(build_dir, ["--unix-paths"] + options + ["--"] + scan_paths,
                                                stopper, stdin_needed="-" in paths)
                    # Still under the port-80 lock, so no other job of this tree starts Wine meanwhile.
                    if job["end_wine"] and not server_before:
                        end_own_wine_server(build_dir)
            finally:
                if lock is not None:
                    os.close(lock)
        except (JobError, RuntimeError) as e:
            print("main_job: %s" % e, file=sys.stderr)
            return 2
        if stopper.signal is not None:
            return 128 + stopper.signal
        return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
