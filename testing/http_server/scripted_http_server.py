#!/usr/bin/env python3
"""A scripted HTTP server for transport tests, on 127.0.0.1 (or another loopback address) only.

It records every request exactly as it arrived (method, path, version, the header lines in order,
the raw head and the body bytes) and answers each one with the next response that the test has
scripted, or with an empty 200 when the script is used up. Requests under /__control/ are the
test's own and are neither recorded nor answered from the script:

  GET  /__control/ping      the token given on the command line (proves which server answers)
  POST /__control/script    JSON list of responses, appended to the script
  GET  /__control/requests  JSON list of the recorded requests
  POST /__control/reset     forget the script and the records
  POST /__control/shutdown  answer, then stop

A scripted response is a JSON object:
  status (int, 200), reason (str, "OK"), headers ([[name, value], ...]), body_hex (str, ""),
  content_length (int, default the body's length; null sends no Content-Length),
  send_body_bytes (int: send only this many body bytes, then close the connection),
  close_without_response (bool: read the request, then close without answering),
  delay_seconds (float: wait this long after reading the request, before anything else),
  hold_seconds (float: after what was sent, whole or cut off by close_without_response or
                send_body_bytes, keep the connection open this long, or until the client closes it,
                before closing: a server that never answers, or answers the head and never the body),
  drip_seconds (float: send the body one byte at a time, this long between bytes),
  fill_bytes (int: append this many copies of fill_byte (str, "x") to the body, generated here),
  close_on_accept (bool: close the next connection as soon as its request starts, unread),
  stop_reading (bool: for the next connection, read the request head only, record it with an empty
                body, then read nothing more and answer nothing; hold_seconds applies).

Every answer is written in one send (head and body together) unless it drips.

Every answer carries "Connection: close" and the connection is closed after it. The server stops by
itself after --idle-timeout seconds without a connection, so a test that dies cannot leave it
behind.
"""
import argparse
import json
import socket
import socketserver
import sys
import threading
import time

MAX_HEAD_BYTES = 256 * 1024
MAX_BODY_BYTES = 64 * 1024 * 1024  # of a request


class State:
    def __init__(self, token):
        self.token = token
        self.lock = threading.Lock()
        self.script = []
        self.requests = []
        self.last_activity = time.monotonic()
        self.active = 0  # connections being handled: a long answer is no idleness

    def touch(self):
        with self.lock:
            self.last_activity = time.monotonic()

    def idle_for(self):
        with self.lock:
            return 0.0 if self.active else time.monotonic() - self.last_activity


def read_request(sock):
    """Returns (head bytes, body bytes) or None when the peer sent no complete head."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > MAX_HEAD_BYTES:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                return None
    if length < 0 or length > MAX_BODY_BYTES:
        return None
    body = rest
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


def parse_head(head):
    lines = head.split(b"\r\n")
    parts = lines[0].decode("latin-1").split(" ")
    method = parts[0] if parts else ""
    path = parts[1] if len(parts) > 1 else ""
    version = parts[2] if len(parts) > 2 else ""
    headers = []
    for line in lines[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        headers.append([name, value.lstrip(" ")])
    return method, path, version, headers


def hold(sock, seconds):
    """Keeps the connection open for `seconds` or until the client closes it."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        sock.settimeout(min(left, 0.5))
        try:
            if not sock.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def answer(sock, status, reason, headers, body, content_length="auto", send_body_bytes=None, drip=0.0,
           fill=b"x", fill_count=0):
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    for name, value in headers:
        lines.append("%s: %s" % (name, value))
    if content_length == "auto":
        lines.append("Content-Length: %d" % (len(body) + fill_count))
    elif content_length is not None:
        lines.append("Content-Length: %d" % content_length)
    lines.append("Connection: close")
    out = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    sent = body if send_body_bytes is None else body[:send_body_bytes]
    if drip > 0:
        sock.sendall(out)
        for i in range(len(sent)):
            time.sleep(drip)
            sock.sendall(sent[i:i + 1])
        return
    sock.sendall(out + sent)
    # A generated tail goes in large pieces, never whole in memory.
    block = fill * min(fill_count, 1 << 20)
    left = fill_count
    while left > 0:
        n = min(left, len(block))
        sock.sendall(block[:n] if n < len(block) else block)
        left -= n


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        state = self.server.state
        with state.lock:
            state.active += 1
        try:
            self.serve(state)
        finally:
            with state.lock:
                state.active -= 1
                state.last_activity = time.monotonic()

    def serve(self, state):
        state.touch()
        sock = self.request
        sock.settimeout(30)
        # The test's own control requests never take a scripted response: look at the request
        # line without reading it.
        try:
            start = sock.recv(64, socket.MSG_PEEK)
        except OSError:
            start = b""
        control = b" /__control/" in start
        with state.lock:
            first = state.script[0] if state.script and not control else {}
            close_now = bool(first.get("close_on_accept"))
            head_only = bool(first.get("stop_reading"))
            if close_now or head_only:
                state.script.pop(0)
        if close_now:
            sock.close()
            return
        if head_only:
            self.read_head_only(state, sock, first)
            return
        try:
            request = read_request(sock)
            if request is None:
                return
            head, body = request
            method, path, version, headers = parse_head(head)
            if path.startswith("/__control/"):
                self.control(state, method, path, body)
                return
            with state.lock:
                state.requests.append({
                    "method": method, "path": path, "version": version, "headers": headers,
                    "head_hex": head.hex(), "body_hex": body.hex()})
                response = state.script.pop(0) if state.script else {}
            self.scripted(sock, response)
        except (OSError, ValueError) as error:
            print("scripted_http_server: %s" % error, file=sys.stderr)
        finally:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            state.touch()

    def read_head_only(self, state, sock, response):
        data = b""
        try:
            while b"\r\n\r\n" not in data and len(data) < MAX_HEAD_BYTES:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                data += chunk
            head = data.partition(b"\r\n\r\n")[0]
            method, path, version, headers = parse_head(head)
            with state.lock:
                state.requests.append({
                    "method": method, "path": path, "version": version, "headers": headers,
                    "head_hex": head.hex(), "body_hex": ""})
            # Nothing more is read: the client's send stalls once the socket buffers are full.
            time.sleep(float(response.get("hold_seconds", 0)))
        except OSError:
            pass
        finally:
            sock.close()
            state.touch()

    def scripted(self, sock, response):
        delay = float(response.get("delay_seconds", 0))
        if delay > 0:
            time.sleep(delay)
        if not response.get("close_without_response"):
            answer(sock, int(response.get("status", 200)), response.get("reason", "OK"),
                   response.get("headers", []), bytes.fromhex(response.get("body_hex", "")),
                   response.get("content_length", "auto"), response.get("send_body_bytes"),
                   float(response.get("drip_seconds", 0)), response.get("fill_byte", "x").encode("latin-1"),
                   int(response.get("fill_bytes", 0)))
        seconds = float(response.get("hold_seconds", 0))
        if seconds > 0:
            hold(sock, seconds)

    def control(self, state, method, path, body):
        sock = self.request
        command = path[len("/__control/"):]
        if command == "ping":
            answer(sock, 200, "OK", [], state.token.encode("utf-8"))
        elif command == "script" and method == "POST":
            responses = json.loads(body.decode("utf-8"))
            with state.lock:
                state.script.extend(responses)
            answer(sock, 200, "OK", [], b"")
        elif command == "requests":
            with state.lock:
                text = json.dumps(state.requests)
            answer(sock, 200, "OK", [["Content-Type", "application/json"]], text.encode("utf-8"))
        elif command == "reset" and method == "POST":
            with state.lock:
                state.script.clear()
                state.requests.clear()
            answer(sock, 200, "OK", [], b"")
        elif command == "shutdown" and method == "POST":
            answer(sock, 200, "OK", [], b"")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            answer(sock, 404, "Not Found", [], b"")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--token", default="")
    parser.add_argument("--idle-timeout", type=float, default=120.0)
    args = parser.parse_args()

    if not args.host.startswith("127."):
        parser.error("--host must be a loopback address")
    server = Server((args.host, args.port), Handler)
    server.state = State(args.token)

    def watch_idle():
        while True:
            time.sleep(0.5)
            if server.state.idle_for() > args.idle_timeout:
                server.shutdown()
                return

    threading.Thread(target=watch_idle, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
