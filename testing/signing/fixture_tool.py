#!/usr/bin/env python3
"""Makes the altered fixture copies.

  fixture_tool.py tamper IN OUT   copy with one byte of the DOS stub text changed (still loads,
                                  but no longer matches its signature)
  fixture_tool.py pad IN OUT SIZE copy extended with zero bytes to SIZE bytes
  fixture_tool.py nul-cn CERT CA_KEY VALUE
                                  in the certificate CERT (PEM), turns the '#' of the subject value
                                  VALUE into a NUL byte and signs the certificate again with CA_KEY
                                  (openssl cannot take a NUL in a subject)
"""
import shutil
import subprocess
import sys

TAMPER_OFFSET = 0x50  # inside the DOS stub message, covered by the signature's hash


def tamper(src, dst):
    data = bytearray(open(src, "rb").read())
    data[TAMPER_OFFSET] ^= 0x20
    with open(dst, "wb") as f:
        f.write(data)


def pad(src, dst, size):
    shutil.copyfile(src, dst)
    with open(dst, "r+b") as f:
        f.truncate(size)


def _content(buf, at):
    """Start and length of the contents of the DER element whose tag is at `at`."""
    first = buf[at + 1]
    if first < 0x80:
        return at + 2, first
    count = first & 0x7F
    return at + 2 + count, int.from_bytes(buf[at + 2:at + 2 + count], "big")


def nul_cn(cert, ca_key, value):
    der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    tbs_at, _ = _content(der, 0)
    tbs_start, tbs_length = _content(der, tbs_at)
    tbs_end = tbs_start + tbs_length
    tbs = bytearray(der[tbs_at:tbs_end])
    needle = value.encode("utf-8")
    where = tbs.find(needle)
    if where < 0 or tbs.find(needle, where + 1) >= 0 or b"#" not in needle:
        raise SystemExit("value not found exactly once in the certificate: " + value)
    tbs[where + needle.index(b"#")] = 0
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", ca_key], input=bytes(tbs),
                               check=True, capture_output=True).stdout
    # An RSA-2048 signature is 256 bytes whatever it signs, so every length in the certificate
    # stays as it was and the new signature takes the old one's place at the end.
    if len(signature) != 256:
        raise SystemExit("unexpected signature size %d" % len(signature))
    patched = der[:tbs_at] + bytes(tbs) + der[tbs_end:-256] + signature
    subprocess.run(["openssl", "x509", "-inform", "DER", "-out", cert], input=patched, check=True,
                   capture_output=True)


if __name__ == "__main__":
    if sys.argv[1] == "tamper":
        tamper(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "nul-cn":
        nul_cn(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "pad":
        pad(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        raise SystemExit("unknown action " + sys.argv[1])
