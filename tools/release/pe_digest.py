"""The Authenticode digest of a PE image: what a signature vouches for.

It covers every byte of the file except the header's CheckSum field, the certificate table's entry
in the data directories and the certificate table itself, so a signed file and the same file before
it was signed have the same digest. osslsigncode pads an image to a multiple of 8 bytes before it
appends the signature and hashes the padding; an unsigned image is padded the same way here.
"""
import hashlib
import struct


def authenticode_sha256(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError("not a PE32 image")
    checksum = optional + 64
    security = optional + 96 + 4 * 8  # data directory 4: the certificate table
    table_at, _ = struct.unpack_from("<II", data, security)
    end = table_at if table_at else len(data)
    h = hashlib.sha256()
    h.update(data[:checksum])
    h.update(data[checksum + 4:security])
    h.update(data[security + 8:end])
    if not table_at and len(data) % 8:
        h.update(b"\0" * (8 - len(data) % 8))
    return h.hexdigest()


def file_authenticode_sha256(path):
    with open(path, "rb") as f:
        return authenticode_sha256(f.read())
