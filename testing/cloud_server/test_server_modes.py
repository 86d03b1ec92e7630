"""The reference cloud server's sockets and fault modes: every answer leaves in one write on a
socket without Nagle's delay, no connection outlives the server, and each --fault mode misbehaves in
exactly its own way. A report (not an assertion) lists any of 50 sequential lookups that took near
the delayed-ACK time."""
import http.client
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloud_server  # noqa: E402
import protocol  # noqa: E402
from test_cloud_server import login_body, query_body, status_of  # noqa: E402
from verdict_store import VerdictStore  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
KNOWN = "000102030405060708090a0b0c0d0e0f"


class CountingHandler(cloud_server.Handler):
    """Counts the writes of each answer and notes TCP_NODELAY of the accepted socket."""
    writes = []
    nodelay = []

    def setup(self):
        super().setup()
        CountingHandler.nodelay.append(self.connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY))
        inner = self.wfile

        class Writer:
            def write(_, data):
                CountingHandler.writes.append(len(data))
                return inner.write(data)

            def flush(_):
                inner.flush()

            def close(_):
                inner.close()

            @property
            def closed(_):
                return inner.closed

        self.wfile = Writer()


def post(port, path, body, cookie=None, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if cookie:
        headers["Cookie"] = cookie
    conn.request("POST", path, body, headers)
    r = conn.getresponse()
    data = r.read()
    cookies = dict(h[1].split(";")[0].split("=", 1) for h in r.getheaders() if h[0].lower() == "set-cookie")
    conn.close()
    return r.status, data, cookies


def login(port):
    _, data, cookies = post(port, "/query.php", login_body())
    assert status_of(data)["head"]["status"] == "SUCC"
    return cookies["sid"], cookies["dict"]


class InProcessServer:
    def __init__(self, handler):
        state = cloud_server.CloudState(protocol.load_constants(), VerdictStore(":memory:"), 600.0, 40)
        self.server = cloud_server.Server(("127.0.0.1", 0), handler, "t")
        self.server.state = state
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.run, daemon=True)
        self.thread.start()

    def close(self):
        self.server.stop()
        self.thread.join(10)
        self.server.server_close()


class SocketTest(unittest.TestCase):
    def test_every_answer_is_one_write_on_a_socket_without_nagle(self):
        CountingHandler.writes.clear()
        CountingHandler.nodelay.clear()
        server = InProcessServer(CountingHandler)
        try:
            sid, d = login(server.port)
            times = []
            for _ in range(50):
                started = time.monotonic()
                _, data, _ = post(server.port, "/query.php", query_body(sid, d, [KNOWN]), "sid=%s;dict=%s;" % (sid, d))
                times.append((time.monotonic() - started) * 1000.0)
                self.assertEqual(status_of(data)["head"]["status"], "SUCC")
        finally:
            server.close()
        self.assertEqual(len(CountingHandler.writes), 51, "one write per answer, head and body together")
        self.assertTrue(all(CountingHandler.nodelay), "TCP_NODELAY on every accepted socket")
        stalled = [t for t in times if t >= 30.0]
        times.sort()
        print("\n50 sequential lookups against the server alone: median %.2f ms, max %.2f ms; %d near the "
              "delayed-ACK time (>= 30 ms)" % (times[25], times[-1], len(stalled)))


    def test_a_port_another_program_holds_is_told_as_taken(self):
        # The bind fails inside the base's constructor, which then closes the half-made server.
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            with self.assertRaises(OSError) as raised:
                cloud_server.Server(holder.getsockname(), cloud_server.Handler, "t")
            self.assertNotIsInstance(raised.exception, AttributeError)
            self.assertIn("in use", str(raised.exception))


class LifetimeOfConnectionsTest(unittest.TestCase):
    def test_a_kept_alive_connection_ends_with_the_server(self):
        server = InProcessServer(cloud_server.Handler)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        try:
            conn.request("POST", "/query.php", login_body(), headers)
            first = conn.getresponse()
            self.assertEqual(status_of(first.read())["head"]["status"], "SUCC")
            self.assertFalse(first.will_close, "the server keeps the connection for a next request")
            server.close()
            # Its port is given up: a client that kept its connection gets no answer from what is left.
            with self.assertRaises((http.client.HTTPException, OSError)):
                conn.request("POST", "/query.php", login_body(), headers)
                conn.getresponse().read()
        finally:
            conn.close()


class FaultProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "cloud_server.py"), "--port", "0",
                                      "--watch-stdin", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


def raw_lookup(port, sid, d, timeout):
    """Sends one lookup; the bytes that came back within `timeout` seconds in all, and whether the
    server closed the connection by then."""
    body = query_body(sid, d, [KNOWN])
    deadline = time.monotonic() + timeout
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.sendall(b"POST /query.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 b"Cookie: sid=%s;dict=%s;\r\nContent-Length: %d\r\n\r\n" % (sid.encode(), d.encode(), len(body)) + body)
    data = b""
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return data, "timeout"
            sock.settimeout(left)
            chunk = sock.recv(65536)
            if not chunk:
                return data, "closed"
            data += chunk
    except socket.timeout:
        return data, "timeout"
    finally:
        sock.close()


class FaultModeTest(unittest.TestCase):
    def test_each_lookup_fault_spoils_only_the_lookup(self):
        cases = [
            ("silent", [], lambda data, end: data == b"" and end == "timeout"),
            ("head-only", [], lambda data, end: data.endswith(b"\r\n\r\n") and b"Content-Length" in data and end == "timeout"),
            ("drip", ["--drip-seconds", "0.5"], lambda data, end: b"\r\n\r\n" in data and
             len(data.partition(b"\r\n\r\n")[2]) <= 6 and end == "timeout"),
            # The answer the client would get with 200, whole and well-formed, under status 500.
            ("http-500", [], lambda data, end: data.startswith(b"HTTP/1.1 500 ") and
             status_of(data.partition(b"\r\n\r\n")[2])["head"]["status"] == "SUCC"),
        ]
        for mode, extra, check in cases:
            with self.subTest(mode=mode):
                server = FaultProcess("--fault", mode, *extra)
                try:
                    sid, d = login(server.port)   # the login is answered normally
                    data, end = raw_lookup(server.port, sid, d, timeout=2.0)
                    self.assertTrue(check(data, end), "%s: %r, %s" % (mode, data[-80:], end))
                finally:
                    server.close()

    def test_connection_faults(self):
        refusing = FaultProcess("--fault", "refuse")
        try:
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", refusing.port), timeout=5).close()
        finally:
            refusing.close()
        closing = FaultProcess("--fault", "accept-close")
        try:
            sock = socket.create_connection(("127.0.0.1", closing.port), timeout=5)
            try:
                sock.sendall(b"POST /query.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                self.assertEqual(sock.recv(100), b"")
            except ConnectionResetError:
                pass
            finally:
                sock.close()
        finally:
            closing.close()

    def test_answer_bytes_pads_lookups_to_the_size_asked(self):
        server = FaultProcess("--answer-bytes", "100000")
        try:
            sid, d = login(server.port)
            _, data, _ = post(server.port, "/query.php", query_body(sid, d, [KNOWN]), "sid=%s;dict=%s;" % (sid, d))
            self.assertEqual(len(data), 100000)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
