#!/usr/bin/env python3
"""Writes the committed seed corpus of every fuzz target (corpus/<target>/) from the cases the unit
tests and the robustness sweeps use, and the hostile forms around them. Run it again after adding a
case; files found by fuzzing are added by hand (corpus/<target>/finding-*) and kept."""
import base64
import json
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def wrap(document):
    """The server's wrapping: base64, the pair before each i = 4 mod 7 swapped, reversed."""
    x = list(base64.b64encode(document.encode("utf-8", "surrogatepass")).decode())
    for i in range(4, len(x), 7):
        x[i - 1], x[i] = x[i], x[i - 1]
    return "".join(reversed(x))


def good(elements=None, status="SUCC"):
    if elements is None:
        elements = [{"id": 0, "rl": "2", "tn": "A"}, {"id": 1, "rl": "1", "tn": "B"}, {"id": 2, "rl": "3", "tn": "C"}]
    return json.dumps({"body": elements, "head": {"status": status}}, separators=(",", ":"))


def cloud_answer():
    answers = {
        "good": good(),
        "login": '{"head":{"status":"SUCC"}}',
        "session-error": good(status="ERR_007"),
        "session-error-2": good(status="ERR_002"),
        "failure": good(status="ERR_100"),
        "empty-status": good(status=""),
        "no-body": '{"head":{"status":"SUCC"}}',
        "null-body": '{"head":{"status":"SUCC"},"body":null}',
        "object-body": '{"head":{"status":"SUCC"},"body":{"id":0}}',
        "wrong-types": '{"head":{"status":"SUCC"},"body":[{"id":true,"rl":"0","tn":"t"},{"id":2.5,"rl":"1","tn":"r"},'
                       '{"id":"0","rl":"1","tn":"s"},{"id":1,"rl":2,"tn":"n"},{"id":1,"rl":"2","tn":[1]},null,3]}',
        "status-number": '{"head":{"status":0},"body":[]}',
        "status-null": '{"head":{"status":null},"body":[]}',
        "head-array": '{"head":[1,2],"body":[]}',
        "ids-outside": '{"head":{"status":"SUCC"},"body":[{"id":-1,"rl":"0","tn":"a"},{"id":4,"rl":"0","tn":"b"},'
                       '{"id":2147483648,"rl":"0","tn":"c"},{"id":-2147483649,"rl":"0","tn":"d"},{"id":1e300,"rl":"0","tn":"e"}]}',
        "duplicates": '{"head":{"status":"ERR_007"},"head":{"status":"SUCC"},"body":[{"id":0,"id":1,"rl":"9","rl":"3",'
                      '"tn":"x","tn":"y"}],"body":[{"id":3,"rl":"0","tn":"z"}]}',
        "head-then-statusless-head": '{"head":{"status":"SUCC"},"head":{},"body":[]}',
        "comments": '/*c*/{"head"//x\n:{"status":/**/"SUCC"},"body":[{"id":0/**/,"rl":"2","tn":"A"}//e\r\n]}',
        "comment-separator": '{"head":{"status":"SUCC"}/*a*/}',
        "escaped-names": '{"he\\u0061d":{"st\\u0061tus":"\\u0053UCC"},"\\u0062ody":[{"\\u0069d":0,"rl":"\\u0032","tn":"\\ud83d\\ude00\\u00e9"}]}',
        "lone-surrogates": '{"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"\\ud800x"},{"id":1,"rl":"2","tn":"\\udc00"},'
                           '{"id":2,"rl":"2","tn":"\\ud800\\u0041"}]}',
        "long-name": good([{"id": 0, "rl": "2", "tn": "N" * 40}, {"id": 1, "rl": "2", "tn": "\U0001F600" * 20},
                           {"id": 2, "rl": "2", "tn": "a" * 30 + "\U0001F600"}]),
        "nul-in-name": '{"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"A\\u0000B"}]}',
        "numbers": '{"head":{"status":"SUCC"},"body":[{"id":-0,"rl":"0","tn":"a"},{"id":1.9,"rl":"0","tn":"b"},'
                   '{"id":18446744073709551616,"rl":"0","tn":"c"},{"id":9223372036854775807,"rl":"0","tn":"d"},'
                   '{"id":-9223372036854775808,"rl":"0","tn":"e"},{"id":1e400,"rl":"0","tn":"f"},{"id":2E-1,"rl":"0","tn":"g"}]}',
        "bad-numbers": '{"head":{"status":"SUCC"},"body":[{"id":-,"rl":"0","tn":"a"}]}',
        "bad-exponent": '{"head":{"status":"SUCC"},"body":[{"id":1e,"rl":"0","tn":"a"}]}',
        "trailing-comma": '{"":1,}',
        "empty-array-comment": '{"head":{"status":"SUCC"},"body":[/**/]}',
        "text-after-root": good() + "garbage}}]]",
        "nul-after-root": good() + "\x00\x01",
        "nul-inside": '{"head":{"status":"SUCC"\x00},"body":[]}',
        "bad-escape": '{"head":{"status":"SU\\qCC"},"body":[]}',
        "short-unicode-escape": '{"head":{"status":"\\u12"}}',
        "root-array": '[{"head":{"status":"SUCC"}}]',
        "root-string": '"SUCC"',
        "unterminated": '{"head":{"status":"SUCC"},"body":[{"id":0',
        "deep-element": '{"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"A"},' + "[" * 1100 + "]" * 1100 + "]}",
        "deep-900": '{"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"A"},' + '{"a":' * 900 + "1" + "}" * 900 + "]}",
        "deep-name": '{"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":' + "[" * 998 + "]" * 998 + "}]}",
        "deep-unclosed": "[" * 2000,
        "invalid-utf8": b'{"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80"}]}',
        "level-text": good([{"id": 0, "rl": "4", "tn": "a"}, {"id": 1, "rl": "", "tn": ""}, {"id": 2, "rl": "02", "tn": "b"}]),
    }
    for name, text in answers.items():
        write("cloud_answer", name, text)
    for name in ("good", "login", "session-error", "wrong-types", "duplicates", "escaped-names", "deep-900", "comments"):
        write("cloud_answer", "wrapped-" + name, wrap(answers[name]))
    write("cloud_answer", "wrapped-truncated", wrap(good())[:-5])
    write("cloud_answer", "wrapped-with-bar", wrap(good()).replace("=", "|"))
    write("cloud_answer", "empty", b"")
    write("answer_unwrap", "good", wrap(good()))
    write("answer_unwrap", "plain", good())
    write("answer_unwrap", "padded", "=" + wrap("{}") + "|")
    for n in range(1, 9):
        write("answer_unwrap", "short-%d" % n, wrap("x" * n))
    write("answer_unwrap", "stops-at-bar", wrap(good())[:20] + "|" + wrap(good())[20:])


def answer_body():
    def body(limit, seed, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        return struct.pack("<HB", limit, seed) + data

    write("answer_body", "good", body(4096, 7, good()))
    write("answer_body", "over-limit", body(1, 3, "x" * 40))
    write("answer_body", "at-limit", body(2, 1, "y" * 32))
    write("answer_body", "multibyte", body(64, 0, "\u00e9\u4e2d\U0001F600" * 8))
    write("answer_body", "nul-ends-text", body(64, 9, b"abc\x00\xff\xfe after"))
    write("answer_body", "nul-inside-character", body(64, 2, b"ab\xe4\x00\xad"))
    write("answer_body", "overlong", body(64, 5, b"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf"))
    write("answer_body", "surrogate", body(64, 5, b"\xed\xa0\x80\xed\xbf\xbf"))
    write("answer_body", "above-max", body(64, 5, b"\xf4\x90\x80\x80\xf5\x80"))
    write("answer_body", "truncated", body(64, 4, b"ok\xf0\x9f\x98"))
    write("answer_body", "lone-continuation", body(64, 4, b"\x80\xbf"))
    # The high bit of the seed byte repeats the body past one kept block: a character across the
    # block's end, a NUL after it, a body over the limit only when repeated.
    write("answer_body", "blocks-multibyte", body(8192, 0x80 | 3, "\u00e9\u4e2d\U0001F600" * 40))
    write("answer_body", "blocks-nul", body(8192, 0x80 | 6, b"abcdefg" * 100 + b"\x00tail"))
    write("answer_body", "blocks-over-limit", body(4100, 0x80 | 1, b"z" * 1000))


def set_cookie():
    values = ["a=b; path=/", "a=%41%42", " a = b ;x=y", "\ta\r=\nb\n", "sid=x=y; Path=/", "n=%7B%22k%22%3A1%7D",
              "n=a%20b", "n=%2541", "n=100%", "a=", "a= ;path=/", "=b", "sid=%0D%0AX-Injected: 1", "n=%00hidden",
              "n=a\r\nX: y", "dict=%ZZ%4", "s=\ud800x", ";=;", "==="]
    for i, v in enumerate(values):
        write("set_cookie", "value-%02d" % i, utf16(v))
    write("set_cookie", "several", utf16("sid=1; path=/\0dict=2\0sid=3\0bad"))
    write("set_cookie", "duplicates", utf16("a=1\0sid=s1\0a=2\0dict=d1\0b=3\0a=3\0sid=s2\0b=4"))


def request_fields():
    def fields(sid, dict_, digests):
        sid_units, dict_units = utf16(sid), utf16(dict_)
        return bytes([len(sid_units) // 2, len(dict_units) // 2, len(digests)]) + sid_units + dict_units + b"".join(digests)

    digests = [bytes(range(i, i + 16)) for i in range(0, 48, 16)]
    write("request_fields", "logged-out", fields("", "", digests[:1]))
    write("request_fields", "session", fields("s1", "d1", digests))
    write("request_fields", "form-characters", fields("a&b=c%", "\r\n&key=", digests[:2]))
    write("request_fields", "non-ascii", fields("\u00e9\u4e2d\U0001F600", "\ud800", digests[:1]))
    write("request_fields", "empty-batch", fields("s", "d", []))
    write("request_fields", "ten-records", fields("s", "d", [bytes([i]) * 16 for i in range(10)]))


def channel_view():
    def view(names=("req", "res", "mutex"), path="C:\\engine\\Tessark.dll", magic=0x3D5, request_offset=None,
             request_count=2, request_limit=None, result_offset=None, result_count=0, result_capacity=4,
             flags=1, size=None, raw_names=None, answered=True):
        # The view's last byte stands for whether the engines answered (the target's convention).
        path_units = utf16(path) + b"\0\0"
        header_end = 0x155 + len(path_units)
        req = header_end if request_offset is None else request_offset
        res_off = (req + 36 * request_count) if result_offset is None else result_offset
        limit = (req + 36 * max(request_count - 1, 0) if request_limit is None else request_limit) & 0xFFFFFFFF
        res_off &= 0xFFFFFFFF
        head = struct.pack("<IIBIIIIIIIIIII", magic, 1234, 0, result_capacity, 1, 0, flags, req, request_count, 36,
                           res_off, result_count, 208, limit)
        fields = raw_names or [utf16(n).ljust(96, b"\0")[:96] for n in names]
        data = bytearray(head + b"".join(fields) + path_units)
        total = size if size is not None else max(res_off + 208 * result_capacity, req + 36 * request_count)
        data += bytes(max(0, total - len(data)))
        for i in range(min(request_count, len(data) // 36)):
            at = req + 36 * i
            if at + 36 <= len(data):
                data[at:at + 36] = struct.pack("<III", 0xA0 + i, 0xB0 + i, 0xC0 + i) + b"\xEE" * 8 + bytes([i]) * 16
        data = data[:total]
        if answered and data:
            data[-1] |= 1
        return bytes(data)

    write("channel_view", "good", view())
    write("channel_view", "unanswered", view(flags=0, answered=False))
    write("channel_view", "every-engine-failed", view(flags=7, answered=False))
    write("channel_view", "one-engine-failed", view(flags=4, answered=False))
    write("channel_view", "requests-past-limit", view(request_limit=0x100))
    write("channel_view", "requests-past-view", view(request_count=3, size=0x155 + 60 + 36 * 2))
    write("channel_view", "requests-wrap", view(request_offset=0xFFFFFFF0, request_count=0xFFFFFFF,
                                                  result_offset=0x200, size=0x400))
    write("channel_view", "results-over-header", view(result_offset=0x100))
    write("channel_view", "results-past-view", view(result_capacity=50))
    write("channel_view", "results-full", view(result_count=4))
    write("channel_view", "results-partly-full", view(result_count=3, request_count=3))
    write("channel_view", "unterminated-names", view(raw_names=[b"A\0" * 48] * 3))
    write("channel_view", "path-to-view-end", view(size=0x155 + 2 * 22, request_count=0))
    write("channel_view", "path-unterminated", view()[:0x155 + 20])
    write("channel_view", "smallest", bytes(0x157))


def threat_name():
    names = ["Trojan.Win32.Generic", "N" * 31, "N" * 32, "N" * 40, "a" * 30 + "\U0001F600", "a" * 29 + "\U0001F600",
             "x\0hidden", "\ud800", "\udc00" * 40, "", "\x05abc", "\x01\x00\x00"]
    for i, n in enumerate(names):
        write("threat_name", "name-%02d" % i, utf16(n))


def name_glob():
    cases = [("*.tmp", "a.tmp"), ("*.tmp", "A.TMP"), ("*.tmp", "a.tmpx"), ("cache", "cache"), ("cache", "cache2"),
             ("c?che", "cAche"), ("*", ""), ("?", ""), ("a*b*c", "aXbYbZc"), ("a*b*c", "aXbYbZ"), ("**x", "x"),
             ("*a*a*a*a*a*b", "a" * 28), ("*\u00c9*", "x\u00e9y"), ("node_modules", "src\\node_modules/x")]
    for i, (p, n) in enumerate(cases):
        write("name_glob", "case-%02d" % i, utf16(p + "\0" + n))


def scan_options():
    lines = [["--engines=qh,ND", "a", "--batch-size=7", "--json", "--no-progress"],
             ["--engines=nd", "--batch-size=5", "--batch-timeout=7", "--log=l.txt", "--exclude=*.tmp", "--exclude",
              "cache", "--max-filesize=10M", "--file-list=list.txt", "--host=h.exe", "--engine=t.dll", "p"],
             ["-i", "--quiet", "--unix-paths", "--file-list", "-"], ["a", "--", "--json", "-"],
             ["--json"], ["--engines=", "x"], ["--engines=nd,", "x"], ["--batch-size=0", "x"],
             ["--batch-size=10001", "x"], ["--batch-size=99999999999", "x"], ["--batch-timeout=86401", "x"],
             ["--max-filesize=99999999999999G", "x"], ["--max-filesize=16777215T", "x"], ["x", "--exclude"],
             ["--help"], ["--version"], ["-x", "x"], ["--progress", "--batch-size", "10000", "\u00e9\ud800"]]
    for i, line in enumerate(lines):
        write("scan_options", "line-%02d" % i, utf16("\0".join(line)))


def library_imports():
    """Small 32-bit images: one section (rva 0x1000, stored at 0x200) holding the import table at
    0x1000, the delay-load table at 0x1100 and the names from 0x1080; then the hostile forms."""
    base = 0x10000000

    def image(names=("KERNEL32.dll", "helper.dll"), delayed=(("late.dll", 1), ("old.dll", 0)), sections=1,
              directory_count=16, raw_size=0x200, raw_offset=0x200, va=0x1000, import_rva=0x1000,
              delay_rva=0x1100, terminate=True, size=0x400):
        nt = 0x40
        dos = bytearray(64)
        dos[0:2] = b"MZ"
        struct.pack_into("<I", dos, 0x3C, nt)
        file_header = struct.pack("<HHIIIHH", 0x14C, sections, 0, 0, 0, 0xE0, 0x2102)
        optional = bytearray(0xE0)
        struct.pack_into("<H", optional, 0, 0x10B)
        struct.pack_into("<I", optional, 28, base)
        struct.pack_into("<I", optional, 60, 0x200)
        struct.pack_into("<I", optional, 92, directory_count)
        struct.pack_into("<II", optional, 96 + 8 * 1, import_rva, 20 * (len(names) + 1))
        struct.pack_into("<II", optional, 96 + 8 * 13, delay_rva, 32 * (len(delayed) + 1))
        section = bytearray(40)
        section[0:6] = b".idata"
        struct.pack_into("<IIII", section, 8, 0x200, va, raw_size, raw_offset)
        data = bytearray(dos + b"PE\0\0" + file_header + optional + bytes(section) * sections)
        data += bytes(max(0, 0x200 - len(data)))
        body = bytearray(0x200)
        at = 0x80
        for i, name in enumerate(names):
            struct.pack_into("<I", body, 20 * i + 12, 0x1000 + at)
            body[at:at + len(name) + 1] = name.encode("latin-1") + b"\0"
            at += len(name) + 1
        for i, (name, rva_based) in enumerate(delayed):
            where = 0x1000 + at if rva_based else base + 0x1000 + at
            struct.pack_into("<II", body, 0x100 + 32 * i, rva_based, where)
            body[at:at + len(name) + 1] = name.encode("latin-1") + b"\0"
            at += len(name) + 1
        if not terminate:
            for off in range(20 * len(names), 0x80, 20):
                body[off:off + 20] = body[0:20]
        data += body
        data += bytes(max(0, size - len(data)))
        return bytes(data[:size])

    write("library_imports", "good", image())
    write("library_imports", "no-delay-table", image(delayed=()))
    write("library_imports", "same-name-other-case", image(names=("a.dll", "A.DLL")))
    write("library_imports", "name-with-folder", image(names=("..\\x.dll",)))
    write("library_imports", "name-dot-dot", image(names=("..",)))
    write("library_imports", "name-not-ascii", image(names=("\xe9.dll",)))
    write("library_imports", "name-too-long", image(names=("n" * 300,)))
    write("library_imports", "table-unterminated", image(terminate=False))
    write("library_imports", "section-stored-short", image(raw_size=0x90))
    write("library_imports", "section-past-file", image(raw_offset=0x380))
    write("library_imports", "section-wraps", image(va=0xFFFFF000, import_rva=0xFFFFF000, delay_rva=0xFFFFF100))
    write("library_imports", "no-directories", image(directory_count=0))
    write("library_imports", "sections-over-limit", image(sections=97))
    write("library_imports", "headers-only", image()[:0x150])
    write("library_imports", "dos-header-only", image()[:64])


if __name__ == "__main__":
    cloud_answer()
    answer_body()
    set_cookie()
    request_fields()
    channel_view()
    threat_name()
    name_glob()
    scan_options()
    library_imports()
