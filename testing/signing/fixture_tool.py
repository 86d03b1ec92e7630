#!/usr/bin/env python3
"""Makes the altered fixture copies.

  fixture_tool.py tamper IN OUT   copy with one byte of the DOS stub text changed (still loads,
                                  but no longer matches its signature)
  fixture_tool.py pad IN OUT SIZE copy extended with zero bytes to SIZE bytes
  fixture_tool.py nul-cn CERT CA_KEY VALUE
                                  in the certificate CERT (PEM), turns the '#' of the subject value
                                  VALUE into a NUL byte and signs the certificate again with CA_KEY
                                  (openssl cannot take a NUL in a subject)
  fixture_tool.py signers TABLE SETTINGS OUT
                                  writes the signer table TABLE (signers.txt) with its subjects
                                  filled in from the build settings file SETTINGS as the lines
                                  "id<TAB>subject<TAB>not-before<TAB>not-after[<TAB>value]" that
                                  make_test_certs.sh reads; with a fifth field, the '#' in that
                                  subject value stands for a NUL byte
"""
import json
import re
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


DEFAULT_VALIDITY = ("20200101000000Z", "20491231235959Z")
_PLACEHOLDER = re.compile(r"\{(\w+)(?:\[(\d+)\])?\}")


def _fill(template, settings, escape):
    """The template with each {Name} or {Name[i]} replaced by that setting; {NUL} becomes '#' and
    {SP} a space."""
    def value(match):
        name, index = match.group(1), match.group(2)
        if name == "NUL" and index is None:
            return "#"
        if name == "SP" and index is None:
            return " "
        if name not in settings:
            raise SystemExit("signer table: no setting " + name)
        text = settings[name] if index is None else settings[name][int(index)]
        if not isinstance(text, str):
            raise SystemExit("signer table: setting %s is not a string" % match.group(0))
        # openssl's -subj separates attributes with '/', so a '/' inside a value is escaped.
        return text.replace("/", "\\/") if escape else text
    return _PLACEHOLDER.sub(value, template)


def signers(table, settings_file, out):
    with open(settings_file, encoding="utf-8") as f:
        settings = json.load(f)
    lines = []
    for number, line in enumerate(open(table, encoding="utf-8").read().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) not in (2, 3):
            raise SystemExit("%s:%d: expected id, subject and an optional validity" % (table, number))
        signer, subject = fields[0], fields[1]
        validity = tuple(fields[2].split("-")) if len(fields) == 3 else DEFAULT_VALIDITY
        if len(validity) != 2:
            raise SystemExit("%s:%d: validity is NOTBEFORE-NOTAFTER" % (table, number))
        row = [signer, _fill(subject, settings, True), validity[0], validity[1]]
        if "{NUL}" in subject:
            # The value of the attribute that holds the NUL, as the certificate's bytes carry it.
            attribute = next(a for a in re.split(r"(?<!\\)/", subject) if "{NUL}" in a)
            row.append(_fill(attribute.split("=", 1)[1], settings, False))
        lines.append("\t".join(row))
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "tamper":
        tamper(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "nul-cn":
        nul_cn(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "signers":
        signers(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "pad":
        pad(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        raise SystemExit("unknown action " + sys.argv[1])
