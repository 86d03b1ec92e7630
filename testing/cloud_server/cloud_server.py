#!/usr/bin/env python3
"""Reference cloud lookup server for tests: logs clients in, checks every encoded field of their
requests, answers lookups from a verdict database and can be told to fail in each way a client must
survive.

  cloud_server.py [--port 80] [--settings FILE] [--db FILE] [--session-ttl S] [--dict-length N]
                  [--idle-exit S] [--bind-wait S] [--token T] [--watch-stdin]
                  [--fault MODE] [--drip-seconds S] [--hold-seconds S] [--answer-bytes N]

Every answer goes out in one send, on a socket without Nagle's delay, so no answer waits for the
client's delayed acknowledgement of an earlier piece.

--fault makes the server misbehave in one way for as long as it runs (a client must survive each):
  silent       logs in normally, reads each lookup in full, then never answers it (the connection is
               held until the client closes it, or --hold-seconds, default 600)
  head-only    answers each lookup's head (with the true Content-Length) and never its body (held)
  drip         sends each lookup answer's body one byte every --drip-seconds (default 1)
  http-500     answers each lookup with HTTP status 500 and the well-formed answer it would have
               sent with 200 (only the status tells that it failed)
  refuse       refuses every connection: the port is bound but never listened on
  accept-close accepts every connection and closes it at once, unread
--answer-bytes N pads every lookup answer with blanks after the document to N bytes (a longer
answer is sent as it is), to try answers of any size. refuse and accept-close leave no control
endpoint: such a server stops by --idle-exit or --watch-stdin (or is killed by whoever started it).

It listens on 127.0.0.1 only and prints "listening PORT" once it accepts connections. It stops on
the control operation "shutdown", after --idle-exit seconds without a request (a test that died
leaves no server behind for long), or with --watch-stdin when its standard input ends. Wine hands
a Unix child no pipes, so tests started under Wine rely on the first two. With --bind-wait it waits
that long for the port to come free. POST /query.php is the protocol; POST /control takes one JSON
object with "op":

  ping                       {"token": T}: which server answers

  reset                      forget sessions, verdicts, scripted answers and the log
  verdicts  {"add": [[md5, rl, tn], ...]}
  script    {"login": [answer...], "query": [answer...]}   answers for the next exchanges, in order
  config    {"wrap": bool, "dict_length": n, "session_ttl": s, "rotate_dict": bool,
             "fault": "silent"|"head-only"|"drip"|"http-500"|null, "answer_bytes": n}
  expire                     drop every session (the next lookup gets "ERR_007")
  log                        every exchange so far: type, status, fault, cookie header, batch size,
                             and server_ms, the server's own time from the received body to the sent answer
  shutdown

A scripted answer is {"kind": K, ...}; K is one of: normal; status (answer head.status "text");
raw (send "text" as the document, wrapped or not as configured); bytes (send "hex" as the body,
never wrapped); empty (an empty body); http (HTTP status "code" with body "text", and a Location
header when "location" is given); stall (wait
"seconds", then answer normally); expire (drop the sessions first); duplicate (answer the first
known record twice, the second time with level "rl"); out_of_range (add answers with ids -1 and
the batch size).

A request whose fields do not check out is answered with a status of its own (ERR_1xx) and the
reason in the log, so that a client fault fails the test that caused it. Beyond the fields, the
request must be exactly what the client sends: the target /query.php as written (anything else is
404), the Content-Type application/x-www-form-urlencoded, no '=' inside a field value (the field
encoding sends base64 padding as '|'), base64 in its one standard spelling (no stray padding bits),
no Cookie header with a login, and with a lookup the Cookie header "sid=S;dict=D;" of the cookies
this server set for the session, as they stand.
"""
import argparse
import errno
import http.server
import socket
import json
import os
import secrets
import socketserver
import string
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol  # noqa: E402
from verdict_store import VerdictStore  # noqa: E402

LOGIN_FIELDS = ["type", "cid", "cv", "pv", "code"]
QUERY_FIELDS = LOGIN_FIELDS + ["sid", "key", "check_sum", "md5"]

ERR_SESSION = "ERR_007"
ERR_FORM = "ERR_101"       # field names, order or count
ERR_IDENTITY = "ERR_102"   # type, cid, cv or pv
ERR_CODE = "ERR_103"
ERR_KEY = "ERR_104"
ERR_CHECK = "ERR_105"
ERR_BATCH = "ERR_106"      # the md5 field or the batch's JSON text
ERR_COOKIE = "ERR_107"     # a login with a Cookie header, or a lookup's that is not the session's
ERR_HEADERS = "ERR_108"    # the Content-Type header

FORM_CONTENT_TYPE = "application/x-www-form-urlencoded"
PROTOCOL_PATH = "/query.php"


class Reject(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


def parse_form(body):
    """[(name, value)] in body order; values stay verbatim, nothing is percent-decoded."""
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        raise Reject(ERR_FORM, "body is not ASCII")
    pairs = []
    for part in text.split("&"):
        name, sep, value = part.partition("=")
        if not sep:
            raise Reject(ERR_FORM, "field without '=': %r" % part[:40])
        # The field encoding turns base64 padding into '|', so no value may hold a second '='.
        if "=" in value:
            raise Reject(ERR_FORM, "field %r holds '=' in its value" % name[:40])
        pairs.append((name, value))
    return pairs


def session_cookie_header(sid, d):
    """The Cookie header a client sends back: every cookie the server set, in order, each ended by ';'."""
    return "sid=%s;dict=%s;" % (sid, d)


class CloudState:
    def __init__(self, constants, store, session_ttl, dict_length):
        self.constants = constants
        self.store = store
        self.lock = threading.Lock()
        self.session_ttl = session_ttl
        self.dict_length = dict_length
        self.wrap = True
        self.rotate_dict = False
        self.initial_fault = None
        self.initial_answer_bytes = 0
        self.fault = None
        self.answer_bytes = 0
        self.sessions = {}   # sid -> {"dict": str, "seen": time}
        self.script = {"login": [], "query": []}
        self.log = []

    def reset(self):
        with self.lock:
            self.sessions.clear()
            self.script = {"login": [], "query": []}
            self.log = []
            self.wrap = True
            self.rotate_dict = False
            self.fault = self.initial_fault
            self.answer_bytes = self.initial_answer_bytes
        self.store.clear()

    def next_answer(self, kind):
        with self.lock:
            queue = self.script.get(kind, [])
            return queue.pop(0) if queue else {"kind": "normal"}

    def new_dict(self):
        alphabet = string.ascii_lowercase + string.digits
        return "".join(secrets.choice(alphabet) for _ in range(self.dict_length))

    def open_session(self):
        sid = secrets.token_hex(13)
        d = self.new_dict()
        with self.lock:
            self.sessions[sid] = {"dict": d, "seen": time.monotonic()}
        return sid, d

    def session_dict(self, sid):
        with self.lock:
            s = self.sessions.get(sid)
            if s is None:
                return None
            now = time.monotonic()
            if now - s["seen"] > self.session_ttl:
                del self.sessions[sid]
                return None
            s["seen"] = now
            return s["dict"]

    def replace_dict(self, sid):
        d = self.new_dict()
        with self.lock:
            if sid in self.sessions:
                self.sessions[sid]["dict"] = d
        return d

    def expire_all(self):
        with self.lock:
            self.sessions.clear()

    def record(self, entry):
        with self.lock:
            self.log.append(entry)


LOOKUP_FAULTS = ("silent", "head-only", "drip", "http-500")
CONNECTION_FAULTS = ("refuse", "accept-close")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CloudLookup/1.0"
    disable_nagle_algorithm = True  # TCP_NODELAY on every accepted socket

    def log_message(self, fmt, *args):  # the exchange log replaces the access log
        pass

    @property
    def state(self):
        return self.server.state

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def head(self, code, length, cookies=(), extra=()):
        lines = ["%s %d %s" % (self.protocol_version, code, self.responses.get(code, ("",))[0]),
                 "Server: " + self.version_string(), "Date: " + self.date_time_string(),
                 "Content-Type: text/plain; charset=utf-8"]
        lines.extend("%s: %s" % (name, value) for name, value in extra)
        for name, value in cookies:
            lines.append("Set-Cookie: %s=%s; path=/" % (name, value))
        lines.append("Content-Length: %d" % length)
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def send(self, code, body, cookies=(), extra=()):
        # Head and body in one write: two would leave the body waiting for the client's delayed
        # acknowledgement of the head.
        self.log_request(code)
        self.wfile.write(self.head(code, len(body), cookies, extra) + body)

    def hold(self):
        """Keeps the connection open, answering nothing, until the client closes it."""
        deadline = time.monotonic() + self.server.hold_seconds
        while time.monotonic() < deadline:
            self.connection.settimeout(0.5)
            try:
                if not self.connection.recv(65536):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        self.close_connection = True

    def send_faulty(self, fault, code, body, cookies):
        """A lookup answer as the fault mode spoils it."""
        if fault == "silent":
            self.hold()
        elif fault == "head-only":
            self.wfile.write(self.head(code, len(body), cookies))
            self.hold()
        elif fault == "drip":
            self.wfile.write(self.head(code, len(body), cookies))
            try:
                for i in range(len(body)):
                    time.sleep(self.server.drip_seconds)
                    self.wfile.write(body[i:i + 1])
            except OSError:
                pass
            self.close_connection = True
        elif fault == "http-500":
            self.send(500, body, cookies)

    def do_POST(self):
        with self.server.activity_lock:
            self.server.active += 1
        try:
            self.handle_post()
        finally:
            with self.server.activity_lock:
                self.server.active -= 1
                self.server.last_activity = time.monotonic()

    def handle_post(self):
        body = self.read_body()
        # The request line's target as sent: the handler's own path folds a run of leading slashes.
        words = self.requestline.split()
        target = words[1] if len(words) == 3 else None
        if target == "/control":
            self.control(body)
        elif target == PROTOCOL_PATH:
            self.exchange(body)
        else:
            self.send(404, b"not found")

    # --- control -------------------------------------------------------------------------------
    def control(self, body):
        try:
            request = json.loads(body.decode("utf-8"))
            op = request["op"]
            answer = {"ok": True}
            if op == "ping":
                answer["token"] = self.server.token
            elif op == "reset":
                self.state.reset()
            elif op == "verdicts":
                for digest, rl, tn in request["add"]:
                    self.state.store.put(digest, rl, tn)
            elif op == "script":
                with self.state.lock:
                    for kind in ("login", "query"):
                        self.state.script[kind].extend(request.get(kind, []))
            elif op == "config":
                with self.state.lock:
                    if request.get("fault") not in (None,) + LOOKUP_FAULTS:
                        raise KeyError(request["fault"])
                    for key in ("wrap", "dict_length", "session_ttl", "rotate_dict", "fault", "answer_bytes"):
                        if key in request:
                            setattr(self.state, key, request[key])
            elif op == "expire":
                self.state.expire_all()
            elif op == "log":
                with self.state.lock:
                    answer["log"] = list(self.state.log)
            elif op == "shutdown":
                threading.Thread(target=self.server.stop, daemon=True).start()
            else:
                raise KeyError(op)
            self.send(200, json.dumps(answer).encode("utf-8"))
        except (ValueError, KeyError, TypeError) as e:
            self.send(400, json.dumps({"ok": False, "error": repr(e)}).encode("utf-8"))

    # --- protocol ------------------------------------------------------------------------------
    def exchange(self, body):
        started = time.monotonic()
        entry = {"type": None, "status": None, "fault": None, "batch": None,
                 "cookie": self.headers.get("Cookie"), "core": None, "server_ms": None}
        cookies = []
        try:
            if self.headers.get("Content-Type") != FORM_CONTENT_TYPE:
                raise Reject(ERR_HEADERS, "content type %r" % self.headers.get("Content-Type"))
            fields = parse_form(body)
            names = [n for n, _ in fields]
            values = dict(fields)
            kind = values.get("type")
            entry["type"] = kind
            expected = LOGIN_FIELDS if kind == "login" else QUERY_FIELDS if kind == "query" else None
            if expected is None or names != expected:
                raise Reject(ERR_FORM, "fields %r" % names)
            c = self.state.constants
            if (values["cid"], values["cv"], values["pv"]) != (c.product_tag, c.client_version, c.protocol_version):
                raise Reject(ERR_IDENTITY, "cid/cv/pv %r" % [values["cid"], values["cv"], values["pv"]])
            if kind == "login":
                document, cookies = self.login(values, entry)
            else:
                document, cookies = self.lookup(values, entry)
        except Reject as r:
            entry["status"], entry["fault"] = r.status, r.reason
            document = {"head": {"status": r.status, "reason": r.reason}}
        except Exception as e:  # a server fault must show, not hang the client
            entry["status"], entry["fault"] = "ERR_500", repr(e)
            document = {"head": {"status": "ERR_500"}}
        with self.state.lock:
            fault, answer_bytes = self.state.fault, self.state.answer_bytes
        if entry["type"] == "query" and fault in LOOKUP_FAULTS:
            entry["fault_mode"] = fault
        self.state.record(entry)
        extra = ()
        if isinstance(document, tuple):   # a scripted raw answer: (http code, body bytes[, headers])
            code, raw = document[0], document[1]
            extra = document[2] if len(document) > 2 else ()
        else:
            text = json.dumps(document, ensure_ascii=False).encode("utf-8")
            code, raw = 200, protocol.wrap_answer(text) if self.state.wrap else text
        if entry["type"] == "query" and answer_bytes > len(raw):
            raw += b" " * (answer_bytes - len(raw))
        if entry["type"] == "query" and fault in LOOKUP_FAULTS:
            self.send_faulty(fault, code, raw, cookies)
        else:
            self.send(code, raw, cookies, extra)
        with self.state.lock:
            entry["server_ms"] = (time.monotonic() - started) * 1000.0

    def scripted(self, answer, entry):
        """Body for a scripted answer that replaces the normal one, or None to answer normally."""
        kind = answer.get("kind", "normal")
        entry["scripted"] = kind
        if kind == "status":
            entry["status"] = answer["text"]
            return {"head": {"status": answer["text"]}}
        if kind in ("raw", "bytes", "empty", "http"):
            entry["status"] = kind
        if kind == "raw":
            text = answer["text"].encode("utf-8")
            return (200, protocol.wrap_answer(text) if self.state.wrap else text)
        if kind == "bytes":
            return (200, bytes.fromhex(answer["hex"]))
        if kind == "empty":
            return (200, b"")
        if kind == "http":
            location = [("Location", answer["location"])] if "location" in answer else []
            return (int(answer["code"]), answer.get("text", "").encode("utf-8"), location)
        if kind == "stall":
            time.sleep(float(answer["seconds"]))
        return None

    def login(self, values, entry):
        answer = self.state.next_answer("login")
        c = self.state.constants
        if self.headers.get("Cookie") is not None:
            raise Reject(ERR_COOKIE, "a login carries the cookie header %r" % self.headers.get("Cookie"))
        try:
            code = protocol.decode_field(values["code"], c.default_key_a, c.default_key_b)
        except protocol.FieldError as e:
            raise Reject(ERR_CODE, "login code: %s" % e)
        if code != c.client_constant:
            raise Reject(ERR_CODE, "login code carries %r" % code[:40])
        document = self.scripted(answer, entry)
        if document is not None:
            return document, []
        sid, d = self.state.open_session()
        entry["status"] = "SUCC"
        return {"head": {"status": "SUCC"}}, [("sid", sid), ("dict", d)]

    def lookup(self, values, entry):
        answer = self.state.next_answer("query")
        if answer.get("kind") == "expire":
            self.state.expire_all()
        c = self.state.constants
        sid = values["sid"]
        d = self.state.session_dict(sid)
        if d is None:
            raise Reject(ERR_SESSION, "no session %r" % sid)
        if self.headers.get("Cookie") != session_cookie_header(sid, d):
            raise Reject(ERR_COOKIE, "cookie header %r is not the session's" % self.headers.get("Cookie"))
        sid_b, dict_b = sid.encode("utf-8"), d.encode("utf-8")
        try:
            code = protocol.decode_field(values["code"], d, sid)
        except protocol.FieldError as e:
            raise Reject(ERR_CODE, "lookup code: %s" % e)
        if code != c.client_constant:
            raise Reject(ERR_CODE, "lookup code carries %r" % code[:40])
        try:
            key = protocol.decode_field(values["key"], d, sid)
        except protocol.FieldError as e:
            raise Reject(ERR_KEY, str(e))
        if key != protocol.md5_hex(dict_b + c.client_constant).encode("ascii"):
            raise Reject(ERR_KEY, "key carries %r" % key[:40])
        try:
            core = protocol.decode_field(values["check_sum"], d, sid)
            entry["core"] = core.decode("ascii", "replace")
            protocol.check_core(c, core, sid_b, dict_b)
        except protocol.FieldError as e:
            raise Reject(ERR_CHECK, str(e))
        try:
            batch_text = protocol.decode_field(values["md5"], d, sid)
            batch = json.loads(batch_text.decode("ascii"))
            digests = [item["md5"] for item in batch]
        except (protocol.FieldError, ValueError, TypeError, KeyError) as e:
            raise Reject(ERR_BATCH, "md5 field: %r" % e)
        if batch_text != protocol.batch_json(digests) or any(
                len(x) != 32 or x.strip("0123456789abcdef") for x in digests):
            raise Reject(ERR_BATCH, "batch text is not the compact form: %r" % batch_text[:80])
        entry["batch"] = len(digests)
        cookies = []
        if self.state.rotate_dict:
            cookies = [("dict", self.state.replace_dict(sid))]
        document = self.scripted(answer, entry)
        if document is not None:
            return document, cookies
        known = self.state.store.lookup(digests)
        body = [{"id": i, "rl": known[x][0], "tn": known[x][1]} for i, x in enumerate(digests) if x in known]
        kind = answer.get("kind")
        if kind == "duplicate" and body:
            body.append(dict(body[0], rl=answer["rl"]))
        elif kind == "out_of_range":
            body += [{"id": -1, "rl": "3", "tn": "below"}, {"id": len(digests), "rl": "3", "tn": "above"}]
        entry["status"] = "SUCC"
        return {"head": {"status": "SUCC"}, "body": body}, cookies


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, token, fault=None):
        self.fault = fault
        self.stopped = threading.Event()
        self.hold_seconds = 600.0
        self.drip_seconds = 1.0
        self.token = token
        self.activity_lock = threading.Lock()
        self.active = 0
        self.last_activity = time.monotonic()
        # Before the base binds: a failed bind closes the server at once, and the close reads these.
        self.connections_lock = threading.Lock()
        self.connections = set()
        super().__init__(address, handler)

    def server_activate(self):
        if self.fault != "refuse":   # bound but never listening: every connection is refused
            super().server_activate()

    def verify_request(self, request, client_address):
        if self.fault == "accept-close":
            request.close()
            return False
        return True

    def process_request(self, request, client_address):
        with self.connections_lock:
            self.connections.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self.connections_lock:
            self.connections.discard(request)
        super().shutdown_request(request)

    def server_close(self):
        """Ends every connection still open before the port is given up: a client's kept-alive
        connection must not be answered once the server is gone, which the port being free says
        (the process itself may take a while longer to end)."""
        with self.connections_lock:
            still_open = list(self.connections)
        for request in still_open:
            try:
                request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        super().server_close()

    def run(self):
        """Serves until stop(); a refusing server only waits, since it never listens."""
        if self.fault == "refuse":
            self.stopped.wait()
        else:
            self.serve_forever(poll_interval=0.1)

    def stop(self):
        if self.fault == "refuse":
            self.stopped.set()
        else:
            self.shutdown()

    def idle_for(self):
        with self.activity_lock:
            return 0.0 if self.active else time.monotonic() - self.last_activity


def bind(port, token, wait, fault=None):
    deadline = time.monotonic() + wait
    while True:
        try:
            return Server(("127.0.0.1", port), Handler, token, fault)
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.monotonic() >= deadline:
                raise
            time.sleep(0.25)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--settings", default=protocol.SETTINGS_FILE)
    parser.add_argument("--db", default=":memory:")
    parser.add_argument("--session-ttl", type=float, default=600.0)
    parser.add_argument("--dict-length", type=int, default=40)
    parser.add_argument("--idle-exit", type=float, default=0.0, help="seconds; 0 never")
    parser.add_argument("--bind-wait", type=float, default=0.0)
    parser.add_argument("--token", default="")
    parser.add_argument("--watch-stdin", action="store_true")
    parser.add_argument("--fault", choices=LOOKUP_FAULTS + CONNECTION_FAULTS)
    parser.add_argument("--drip-seconds", type=float, default=1.0)
    parser.add_argument("--hold-seconds", type=float, default=600.0)
    parser.add_argument("--answer-bytes", type=int, default=0)
    args = parser.parse_args()

    state = CloudState(protocol.load_constants(args.settings), VerdictStore(args.db), args.session_ttl,
                       args.dict_length)
    state.initial_fault = args.fault if args.fault in LOOKUP_FAULTS else None
    state.initial_answer_bytes = args.answer_bytes
    state.fault, state.answer_bytes = state.initial_fault, state.initial_answer_bytes
    server = bind(args.port, args.token, args.bind_wait, args.fault)
    server.hold_seconds = args.hold_seconds
    server.drip_seconds = args.drip_seconds
    server.state = state

    def stop_when_stdin_ends():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        server.stop()

    def stop_when_idle():
        while server.idle_for() < args.idle_exit:
            time.sleep(0.5)
        server.stop()

    if args.watch_stdin:
        threading.Thread(target=stop_when_stdin_ends, daemon=True).start()
    if args.idle_exit > 0:
        threading.Thread(target=stop_when_idle, daemon=True).start()
    print("listening %d" % server.server_address[1], flush=True)
    try:
        server.run()
    finally:
        server.server_close()
        state.store.close()
        print("stopped", flush=True)


if __name__ == "__main__":
    main()
