#!/usr/bin/env python3
"""Checks the built deliverables as a Windows loader would see them.

For every file: a PE32 image for i386, a version resource whose file and product versions are the
expected ones, and no import of a mingw runtime DLL. For a program: the GUI subsystem and a manifest
with asInvoker and uiAccess false. With --exports NAME=a,b,c (or --exports-def NAME=file.def): the DLL NAME exports those
undecorated names.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

MINGW_RUNTIME = re.compile(r"^(libgcc_s.*|libstdc\+\+.*|libwinpthread.*|libssp.*)\.dll$", re.I)


def pe_header(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
    return machine, magic, subsystem


def fixed_versions(data):
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        raise ValueError("no version resource")
    fms, fls, pms, pls = struct.unpack_from("<IIII", data, at + 8)
    fmt = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return fmt(fms, fls), fmt(pms, pls)


def objdump(tool, path):
    return subprocess.run([tool, "-p", path], check=True, capture_output=True, text=True).stdout


def exported_names(dump):
    names, inside = [], False
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            inside = True
            continue
        if inside:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            names.append(m.group(1))
    return names


def def_exports(def_path):
    names, inside = [], False
    for line in open(def_path, encoding="utf-8"):
        line = line.split(";")[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            inside = True
        elif inside:
            names.append(line.split()[0].split("=")[0])
    return names


def check(path, args, exports):
    problems = []
    data = open(path, "rb").read()
    machine, magic, subsystem = pe_header(data)
    if machine != 0x14C:
        problems.append("machine 0x%x is not i386" % machine)
    if magic != 0x10B:
        problems.append("optional header 0x%x is not PE32" % magic)
    fv, pv = fixed_versions(data)
    if fv != args.version or pv != args.version:
        problems.append("version %s/%s, expected %s" % (fv, pv, args.version))
    dump = objdump(args.objdump, path)
    for dll in re.findall(r"DLL Name: (\S+)", dump):
        if MINGW_RUNTIME.match(dll):
            problems.append("imports the mingw runtime DLL " + dll)
    if path.lower().endswith(".exe"):
        if subsystem != 2:
            problems.append("subsystem %d is not the Windows GUI" % subsystem)
        if b'level="asInvoker"' not in data or b'uiAccess="false"' not in data:
            problems.append("manifest without asInvoker / uiAccess false")
    wanted = exports.get(os.path.basename(path).lower())
    if wanted is not None:
        have = exported_names(dump)
        for name in wanted:
            if name not in have:
                problems.append("export %s missing (have: %s)" % (name, ", ".join(have)))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--exports", action="append", default=[])
    parser.add_argument("--exports-def", action="append", default=[],
                        help="NAME=path of a .def file whose EXPORTS the DLL must carry; skipped when absent")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    exports = {}
    for spec in args.exports:
        name, _, names = spec.partition("=")
        exports[name.lower()] = [n for n in names.split(",") if n]
    for spec in args.exports_def:
        name, _, def_path = spec.partition("=")
        if os.path.exists(def_path):
            exports[name.lower()] = def_exports(def_path)
    failed = 0
    for path in args.files:
        try:
            problems = check(path, args, exports)
        except (OSError, ValueError, subprocess.CalledProcessError) as e:
            problems = [str(e)]
        status = "ok" if not problems else "FAILED"
        print("%s: %s" % (os.path.basename(path), status))
        for p in problems:
            print("  " + p)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(args.files) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
