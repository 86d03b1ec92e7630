"""Checks of the reference cloud server: its decoders against known vectors, and its checks of real
requests built here by a minimal composer over HTTP on a free port."""
import base64
import http.client
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
C = protocol.load_constants()


# --- a composer for the test only: the client side of the encoding, as small as it can be ---------
def seal(m, a, b):
    t = bytearray(reversed(m + protocol.seal_digest(m, a, b)))
    for i in range(1, len(t), 3):
        t[i - 1], t[i] = t[i], t[i - 1]
    for i in range(2, len(t), 3):
        t[i - 1], t[i] = t[i], t[i - 1]
    return bytes(t)


def wrap(s, spell=lambda b: b.replace("=", "|")):
    """The field wrapping; `spell` turns the base64 text into what is sent (a test may misspell it)."""
    if not s:
        return ""
    b = spell(base64.b64encode(s).decode())
    y = list((b + protocol.picked_digest_chars(b))[::-1])
    n = len(y)
    if n > 5:
        y[5], y[n - 5] = y[n - 5], y[5]
    y[0], y[n - 1] = y[n - 1], y[0]
    return "".join(y)


def encode(m, a, b, spell=None):
    sealed = seal(m, a or C.default_key_a, b or C.default_key_b)
    return wrap(sealed, spell) if spell else wrap(sealed)


def identity(cid=None, cv=None, pv=None):
    """The cid, cv and pv fields, the client's own unless given."""
    return "cid=%s&cv=%s&pv=%s" % (cid or C.product_tag, cv or C.client_version, pv or C.protocol_version)


def login_body():
    return ("type=login&%s&code=%s" % (identity(), encode(C.client_constant, "", ""))).encode()


def query_body(sid, d, digests, i=3, j=5, core=None, code_keys=None, spell_key=None, ident=None):
    code = encode(C.client_constant, *(code_keys or (d, sid)))
    key = encode(protocol.md5_hex((d + C.client_constant.decode()).encode()).encode(), d, sid, spell_key)
    if core is None:
        core = protocol.checksum_core(C, sid.encode(), d.encode(), i, j)
    return ("type=query&%s&code=%s&sid=%s&key=%s&check_sum=%s&md5=%s"
            % (identity(**(ident or {})), code, sid, key, encode(core, d, sid),
               encode(protocol.batch_json(digests), d, sid))).encode()


def next_build(version):
    """The version with its build number one higher: a client of another build."""
    parts = version.split(".")
    return ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])


class VectorTest(unittest.TestCase):
    def test_field_unwrapping_inverts_the_known_wrappings(self):
        for wrapped, plain in [("Y5726f371aa781cdjJW9", b"abc"), ("Yf1bce45e3510fd9|IWb", b"ab"), ("", b"")]:
            self.assertEqual(protocol.unwrap_field(wrapped), plain)

    def test_a_changed_wrapping_digest_is_refused(self):
        with self.assertRaises(protocol.FieldError):
            protocol.unwrap_field("Y5726f371aa781cejJW9")

    def test_sealing_permutation_is_undone(self):
        for permuted, plain in [(b"bcaefdhg", b"abcdefgh"), (b"bcaefdg", b"abcdefg"), (b"bcaefdhig", b"abcdefghi")]:
            self.assertEqual(protocol.unpermute_sealed(permuted), plain)

    def test_unseal_checks_both_keys(self):
        sealed = seal(b"message", "ka", "kb")
        self.assertEqual(protocol.unseal(sealed, "ka", "kb"), b"message")
        for keys in [("ka", "kx"), ("kx", "kb"), ("kb", "ka")]:
            with self.assertRaises(protocol.FieldError):
                protocol.unseal(sealed, *keys)

    def test_answer_pair_swaps(self):
        self.assertEqual(protocol.swap_answer_pairs(b"abcdefghijklmn"[::-1]), b"nmljkihgfecdba")

    def test_check_core_shape_and_short_dict(self):
        d40, sid = b"k" * 36 + b"wxyz", b"s" * 26
        for i in range(10):
            for j in range(9):
                core = protocol.checksum_core(C, sid, d40, i, j)
                self.assertRegex(core.decode(), r"^%d[0-9a-f]{8}%d$" % (i, j))
                self.assertEqual(protocol.check_core(C, core, sid, d40), (i, j))
        self.assertEqual(protocol.checksum_core(C, sid, d40[:35], 0, 0), b"")
        with self.assertRaises(protocol.FieldError):
            protocol.check_core(C, b"0abcdefgh0", sid, d40)


class ServerProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "cloud_server.py"), "--port", "0", "--watch-stdin", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line.split()[1])

    def post(self, path, body, cookie=None, content_type="application/x-www-form-urlencoded"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        headers = {"Content-Type": content_type}
        if cookie:
            headers["Cookie"] = cookie
        conn.request("POST", path, body, headers)
        r = conn.getresponse()
        data = r.read()
        cookies = [h[1].split(";")[0].split("=", 1) for h in r.getheaders() if h[0].lower() == "set-cookie"]
        conn.close()
        return r.status, data, dict(cookies)

    def control(self, **request):
        return json.loads(self.post("/control", json.dumps(request).encode())[1])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


def status_of(data):
    text = data if data.startswith(b"{") else base64.b64decode(protocol.swap_answer_pairs(data[::-1]))
    return json.loads(text)


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess()

    def tearDown(self):
        self.server.close()

    def login(self, dict_length=40):
        code, data, cookies = self.server.post("/query.php", login_body())
        self.assertEqual(status_of(data)["head"]["status"], "SUCC")
        self.assertEqual(len(cookies["dict"]), dict_length)
        return cookies["sid"], cookies["dict"]

    def query(self, body, sid, d):
        return status_of(self.server.post("/query.php", body, "sid=%s;dict=%s;" % (sid, d))[1])

    def test_lookup_answers_from_the_database(self):
        known = "000102030405060708090a0b0c0d0e0f"
        self.server.control(op="verdicts", add=[[known, "2", "Trojan.Test"]])
        sid, d = self.login()
        answer = self.query(query_body(sid, d, ["f" * 32, known]), sid, d)
        self.assertEqual(answer, {"head": {"status": "SUCC"}, "body": [{"id": 1, "rl": "2", "tn": "Trojan.Test"}]})

    def test_each_bad_field_gets_its_own_status(self):
        sid, d = self.login()
        good_core = protocol.checksum_core(C, sid.encode(), d.encode(), 3, 5)
        cases = [
            ("login keys in a lookup's code", query_body(sid, d, ["a" * 32], code_keys=("", "")), "ERR_103"),
            ("another core", query_body(sid, d, ["a" * 32], core=good_core[:-1] + b"4"), "ERR_105"),
            ("empty core for a long dict", query_body(sid, d, ["a" * 32], core=b""), "ERR_105"),
            ("unknown session", query_body("0" * 26, d, ["a" * 32]), "ERR_007"),
            ("fields out of order", ("cid=%s&type=query" % C.product_tag).encode(), "ERR_101"),
            ("another product tag", query_body(sid, d, ["a" * 32], ident={"cid": C.product_tag + "x"}), "ERR_102"),
            ("another build", query_body(sid, d, ["a" * 32], ident={"cv": next_build(C.client_version)}), "ERR_102"),
            ("another protocol version", query_body(sid, d, ["a" * 32], ident={"pv": C.protocol_version + "0"}),
             "ERR_102"),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                self.assertEqual(self.query(body, sid if "unknown" not in name else "0" * 26, d)["head"]["status"],
                                 status)

    def test_each_departure_from_a_valid_request_is_refused(self):
        """A valid login and lookup, then each mutated in one way the protocol forbids."""
        sid, d = self.login()
        lookup = query_body(sid, d, ["a" * 32])
        cookie = "sid=%s;dict=%s;" % (sid, d)
        for body, expected in [(login_body(), "SUCC"), (lookup, "SUCC")]:
            self.assertEqual(status_of(self.server.post("/query.php", body, None if body is not lookup else cookie)[1])
                             ["head"]["status"], expected)

        def stray_bits(b):
            # The key's sealed bytes leave one byte over three, so its base64 ends in "x?==" where
            # "?" carries four padding bits: setting one changes no decoded byte.
            assert b.endswith("==")
            alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
            return (b[:-3] + alphabet[alphabet.index(b[-3]) | 1] + "==").replace("=", "|")

        cases = [
            # (what, path, body, cookie, content type, expected status or HTTP code)
            ("base64 padding sent as '='", "/query.php", query_body(sid, d, ["a" * 32], spell_key=lambda b: b),
             cookie, None, "ERR_101"),
            ("a field value holding '='", "/query.php", lookup.replace(b"&sid=", b"&sid=x="), cookie, None, "ERR_101"),
            ("base64 with stray padding bits", "/query.php", query_body(sid, d, ["a" * 32], spell_key=stray_bits),
             cookie, None, "ERR_104"),
            ("no content type", "/query.php", lookup, cookie, "", "ERR_108"),
            ("another content type", "/query.php", lookup, cookie, "text/plain", "ERR_108"),
            ("content type with a charset", "/query.php", lookup, cookie,
             "application/x-www-form-urlencoded; charset=utf-8", "ERR_108"),
            ("login content type", "/query.php", login_body(), None, "multipart/form-data", "ERR_108"),
            ("no cookie", "/query.php", lookup, None, None, "ERR_107"),
            ("cookie holding sid= only", "/query.php", lookup, "sid=%s" % sid, None, "ERR_107"),
            ("cookie with a stale dict", "/query.php", lookup, "sid=%s;dict=%s;" % (sid, d[::-1]), None, "ERR_107"),
            ("cookies in another order", "/query.php", lookup, "dict=%s;sid=%s;" % (d, sid), None, "ERR_107"),
            ("cookie with one more pair", "/query.php", lookup, cookie + "x=1;", None, "ERR_107"),
            ("cookie without its last ';'", "/query.php", lookup, cookie[:-1], None, "ERR_107"),
            ("cookie with spaces", "/query.php", lookup, "sid=%s; dict=%s;" % (sid, d), None, "ERR_107"),
            ("login with the session's cookie", "/query.php", login_body(), cookie, None, "ERR_107"),
            ("login with an empty cookie", "/query.php", login_body(), "", None, "ERR_107"),
            ("path without the slash", "query.php", lookup, cookie, None, 404),
            ("path with a doubled slash", "//query.php", lookup, cookie, None, 404),
            ("path with a query", "/query.php?x=1", lookup, cookie, None, 404),
            ("another path", "/lookup.php", lookup, cookie, None, 404),
        ]
        for what, path, body, cookie_header, content_type, expected in cases:
            with self.subTest(what):
                conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
                headers = {}
                if content_type != "":
                    headers["Content-Type"] = content_type or "application/x-www-form-urlencoded"
                if cookie_header is not None:
                    headers["Cookie"] = cookie_header
                conn.putrequest("POST", path, skip_accept_encoding=True)
                for name, value in headers.items():
                    conn.putheader(name, value)
                conn.putheader("Content-Length", str(len(body)))
                conn.endheaders(body)
                r = conn.getresponse()
                data = r.read()
                conn.close()
                if isinstance(expected, int):
                    self.assertEqual(r.status, expected)
                else:
                    self.assertEqual(status_of(data)["head"]["status"], expected)
        # The valid lookup still passes after all of them: no refusal cost the session.
        self.assertEqual(self.query(lookup, sid, d)["head"]["status"], "SUCC")

    def test_short_dict_expects_an_empty_core(self):
        self.server.control(op="config", dict_length=35)
        sid, d = self.login(dict_length=35)
        self.assertEqual(self.query(query_body(sid, d, ["a" * 32], core=b""), sid, d)["head"]["status"], "SUCC")

    def test_expired_session(self):
        sid, d = self.login()
        self.server.control(op="expire")
        self.assertEqual(self.query(query_body(sid, d, ["a" * 32]), sid, d)["head"]["status"], "ERR_007")

    def test_scripted_answers_apply_in_order(self):
        sid, d = self.login()
        self.server.control(op="config", wrap=False)
        self.server.control(op="script", query=[{"kind": "status", "text": "ERR_002"}, {"kind": "raw", "text": "[1]"}])
        body = query_body(sid, d, ["a" * 32])
        self.assertEqual(self.query(body, sid, d)["head"]["status"], "ERR_002")
        self.assertEqual(self.server.post("/query.php", body, "sid=%s;dict=%s;" % (sid, d))[1], b"[1]")
        self.assertEqual(self.query(body, sid, d)["head"]["status"], "SUCC")
        log = self.server.control(op="log")["log"]
        self.assertEqual([e["type"] for e in log], ["login", "query", "query", "query"])


class LifetimeTest(unittest.TestCase):
    def test_an_idle_server_stops_by_itself(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "cloud_server.py"), "--port", "0",
                                 "--idle-exit", "0.5"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        try:
            self.assertTrue(proc.stdout.readline().startswith("listening"))
            self.assertEqual(proc.wait(10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
