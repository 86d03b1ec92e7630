#!/usr/bin/env python3
"""Builds the deliverables a second time, elsewhere and later, and compares them byte for byte.

The sources (the files git tracks or would track in SOURCE) and the jsoncpp sources are copied into
a fresh folder under the system's temporary folder, configured there with the first tree's build
type and settings file, and only the named targets are built. Every file named on the command line
(a file of the first tree) must equal its namesake in the second tree's bin/. A difference is told
by file, size, count of differing bytes and the PE section of the first one, which says what
stamped it (the headers: a time stamp; .debug_*: a path; .rdata: a __FILE__ or a date).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def tracked_files(source):
    out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    return [name for name in out.decode("utf-8").split("\0") if name]


def copy_sources(source, destination):
    for name in tracked_files(source):
        origin = os.path.join(source, name)
        if not os.path.isfile(origin):  # deleted in the work tree but not yet in the index
            continue
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(origin, target)


def section_at(data, offset):
    """The name of the PE section whose file bytes hold offset, or "headers"."""
    try:
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        count = struct.unpack_from("<H", data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        table = pe + 24 + optional_size
        strings_at = struct.unpack_from("<I", data, pe + 12)[0] + 18 * struct.unpack_from("<I", data, pe + 16)[0]
        for i in range(count):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
            size, start = struct.unpack_from("<II", data, entry + 16)
            if start <= offset < start + size:
                if name.startswith("/"):  # a long name lives in the COFF string table
                    at = strings_at + int(name[1:])
                    name = data[at:data.index(b"\0", at)].decode("latin-1")
                return name
        return "headers" if offset < table + 40 * count else "outside every section"
    except (struct.error, ValueError):
        return "not a PE image"


def difference(first, second):
    a, b = open(first, "rb").read(), open(second, "rb").read()
    if a == b:
        return None
    differing = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    where = differing[0] if differing else min(len(a), len(b))
    return "%d and %d bytes, %d differing, the first at 0x%x in %s" % (
        len(a), len(b), len(differing) + abs(len(a) - len(b)), where, section_at(a, where))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--jsoncpp", required=True, help="the jsoncpp source folder of the first tree")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--build-type", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--jobs", default="4")
    parser.add_argument("--target", action="append", required=True)
    parser.add_argument("--keep", action="store_true", help="leave the second tree for inspection")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="vx-second-build-")
    try:
        source = os.path.join(scratch, "source")
        jsoncpp = os.path.join(scratch, "deps", "libjsoncpp-1.9.5")
        build = os.path.join(scratch, "build")
        copy_sources(args.source, source)
        shutil.copytree(args.jsoncpp, jsoncpp)
        started = time.monotonic()
        subprocess.run([args.cmake, "-S", source, "-B", build, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "toolchain-i686-mingw.cmake"),
                        "-DCMAKE_BUILD_TYPE=" + args.build_type, "-DVX_JSONCPP_DIR=" + jsoncpp,
                        "-DVX_SETTINGS_FILE=" + args.settings], check=True, stdout=subprocess.DEVNULL)
        command = [args.cmake, "--build", build, "-j" + args.jobs]
        for target in args.target:
            command += ["--target", target]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        print("second build of %s in %s: %.1f s" % (" ".join(args.target), build, time.monotonic() - started))

        failed = 0
        for first in args.files:
            second = os.path.join(build, "bin", os.path.basename(first))
            if not os.path.isfile(second):
                print("FAIL %s: the second build made no %s" % (os.path.basename(first), second))
                failed += 1
                continue
            told = difference(first, second)
            if told:
                print("FAIL %s differs: %s" % (os.path.basename(first), told))
                failed += 1
            else:
                print("ok   %s: the same %d bytes" % (os.path.basename(first), os.path.getsize(first)))
        return 1 if failed else 0
    finally:
        if args.keep:
            print("second tree kept in " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
