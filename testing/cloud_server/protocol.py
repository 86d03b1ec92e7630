"""The server side of the cloud lookup protocol's field encoding, written from the protocol itself.

Every encoded form field is base64 text that was sealed with an MD5 digest over the message and two
keys, permuted, reversed and wrapped with a second digest. This module undoes both layers and checks
both digests, rebuilds the request check core, and wraps answers the way the client unwraps them.
The shared constants come from the build settings file, the same one the client is built from, and
the client's version from the build's version file.
"""
import base64
import hashlib
import json
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SETTINGS_FILE = os.path.join(ROOT, "settings", "build_settings.json")
VERSION_FILE = os.path.join(ROOT, "VERSION")

PIECE_DICT = 0
PIECE_SID = 8
PIECE_MIX = 9
MIN_DICT_FOR_CORE = 36


class FieldError(Exception):
    """An encoded field that does not decode or whose digest does not check out."""


def read_version(path=VERSION_FILE):
    """The build's version text, four numbers with dots between: the one line of the version file."""
    with open(path, encoding="ascii") as f:
        return f.readline().strip()


class Constants:
    def __init__(self, settings, client_version):
        # What every request names itself by: the cid, cv and pv fields.
        self.product_tag = settings["ProductTag"]
        self.client_version = client_version
        self.protocol_version = settings["ProtocolVersion"]
        self.client_constant = settings["ClientConstant"].encode("ascii")
        self.default_key_a = settings["DefaultKeyA"]
        self.default_key_b = settings["DefaultKeyB"]
        self.mix_table = [m.encode("ascii") for m in settings["MixTable"]]
        self.arrangements = settings["ChecksumCore"]
        if len(self.mix_table) != 10 or len(self.arrangements) != 10:
            raise ValueError("the protocol needs ten MixTable entries and ten check core arrangements")
        for row in self.arrangements:
            singles = [p for p in row if 1 <= p <= 7]
            if sorted(p for p in row if p not in singles) != [PIECE_DICT, PIECE_SID, PIECE_MIX] or len(singles) != 4:
                raise ValueError("bad check core arrangement %r" % (row,))


def load_constants(path=SETTINGS_FILE, version_path=VERSION_FILE):
    with open(path, encoding="utf-8") as f:
        return Constants(json.load(f), read_version(version_path))


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def picked_digest_chars(b64_text):
    """The 16 characters of the wrapping digest that follow the base64 text."""
    h = md5_hex(b64_text.encode("ascii"))
    return h[len(b64_text) % 2::2]


def unwrap_field(text):
    """Inverse of the client's field wrapping: bytes of the sealed message, or FieldError."""
    if text == "":
        return b""
    y = list(text)
    n = len(y)
    # The client swapped (5, n-5) first and (0, n-1) second; undo them in reverse order.
    if n > 0:
        y[0], y[n - 1] = y[n - 1], y[0]
    if n > 5:
        y[5], y[n - 5] = y[n - 5], y[5]
    x = "".join(reversed(y))
    if len(x) < 16:
        raise FieldError("wrapped field shorter than its digest")
    b64_text, picked = x[:-16], x[-16:]
    try:
        b64_text.encode("ascii")
    except UnicodeEncodeError:
        raise FieldError("wrapped field is not ASCII")
    if picked != picked_digest_chars(b64_text):
        raise FieldError("wrapping digest does not match")
    padded = b64_text.replace("|", "=")
    try:
        decoded = base64.b64decode(padded, validate=True)
    except ValueError as e:
        raise FieldError("wrapped field is not base64: %s" % e)
    # Standard base64 has one spelling per byte string: padding bits are zero, '=' only at the end.
    if base64.b64encode(decoded).decode("ascii") != padded:
        raise FieldError("wrapped field is not the standard base64 of its bytes")
    return decoded


def seal_digest(message, key_a, key_b):
    return md5_hex(message + key_a.encode("utf-8") + key_b.encode("utf-8")).encode("ascii")


def unpermute_sealed(data):
    """Undoes the sealing's rotation of every group of three bytes and swap of a final pair."""
    t = bytearray(data)
    n = len(t)
    full = n - n % 3
    for k in range(0, full, 3):
        b, c, a = t[k], t[k + 1], t[k + 2]
        t[k], t[k + 1], t[k + 2] = a, b, c
    if n % 3 == 2:
        t[full], t[full + 1] = t[full + 1], t[full]
    return bytes(t)


def unseal(sealed, key_a, key_b):
    """Inverse of the client's sealing: the message, after checking its digest over both keys."""
    plain = bytes(reversed(unpermute_sealed(sealed)))
    if len(plain) < 32:
        raise FieldError("sealed field shorter than its digest")
    message, digest = plain[:-32], plain[-32:]
    if digest != seal_digest(message, key_a, key_b):
        raise FieldError("sealing digest does not match the keys")
    return message


def decode_field(text, key_a, key_b):
    return unseal(unwrap_field(text), key_a, key_b)


def checksum_core(constants, sid, dict_bytes, i, j):
    """The ten-character check core for draws i (0-9) and j (0-8); empty for a short dict."""
    if len(dict_bytes) < MIN_DICT_FOR_CORE:
        return b""
    mixed = b""
    for piece in constants.arrangements[i]:
        if piece == PIECE_DICT:
            mixed += dict_bytes
        elif piece == PIECE_SID:
            mixed += sid
        elif piece == PIECE_MIX:
            mixed += constants.mix_table[i]
        else:
            # A position past the end of a 36- to 39-byte dict contributes nothing.
            mixed += dict_bytes[4 * j + piece:4 * j + piece + 1]
    h = md5_hex(mixed)
    kept = h[i % 2::2]
    # The second choice counts positions within the 16 characters kept by the first.
    return ("%d%s%d" % (i, kept[j % 2::2], j)).encode("ascii")


def check_core(constants, core, sid, dict_bytes):
    """Raises FieldError unless core is the one the client must have built from its own draws."""
    if len(dict_bytes) < MIN_DICT_FOR_CORE:
        if core != b"":
            raise FieldError("a dict shorter than 36 bytes needs an empty check core")
        return None
    if len(core) != 10 or not core[:1].isdigit() or not core[9:].isdigit():
        raise FieldError("check core %r is not digit, eight characters, digit" % core)
    i, j = core[0] - 0x30, core[9] - 0x30
    if j > 8:
        raise FieldError("check core draw j=%d is out of range" % j)
    if core != checksum_core(constants, sid, dict_bytes, i, j):
        raise FieldError("check core does not match")
    return i, j


def swap_answer_pairs(data):
    """Swaps the bytes at i-1 and i for every i with i mod 7 = 4; its own inverse."""
    x = bytearray(data)
    for i in range(4, len(x), 7):
        x[i - 1], x[i] = x[i], x[i - 1]
    return bytes(x)


def wrap_answer(document):
    """The transform the client's answer unwrapping undoes: base64, pair swaps at i mod 7 = 4,
    then reversal."""
    return bytes(reversed(swap_answer_pairs(base64.b64encode(document))))


def batch_json(digests):
    """The compact JSON text the client sends for a batch, for checking it byte for byte."""
    return (json.dumps([{"id": i, "md5": d} for i, d in enumerate(digests)], separators=(",", ":"),
                       sort_keys=True) + "\n").encode("ascii")
