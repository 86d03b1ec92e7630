#!/usr/bin/env python3
"""Makes the altered fixture copies.

  fixture_tool.py tamper IN OUT   copy with one byte of the DOS stub text changed (still loads,
                                  but no longer matches its signature)
  fixture_tool.py pad IN OUT SIZE copy extended with zero bytes to SIZE bytes
"""
import shutil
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


if __name__ == "__main__":
    if sys.argv[1] == "tamper":
        tamper(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "pad":
        pad(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        raise SystemExit("unknown action " + sys.argv[1])
