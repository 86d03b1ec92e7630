#!/usr/bin/env python3
"""Checks the built deliverables as a Windows loader would see them.

For every file: a PE32 image for i386, a version resource whose file and product versions are the
expected ones, and no import of a mingw runtime DLL. For a program: the GUI subsystem and a manifest
with asInvoker and uiAccess false. For each DLL below: exactly the exports its callers bind by name,
each undecorated, and each a cdecl function: the compiler's symbol at the export's address carries
the cdecl decoration (a leading underscore, no "@bytes" suffix) and none of its returns pops
arguments ("ret $n" is how a stdcall function ends).

The list is written here, from what the host binds in the engine hub and the engine hub in the
cloud client, not read from the .def files that build the DLLs: a name dropped from a .def file
must fail this check.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

MINGW_RUNTIME = re.compile(r"^(libgcc_s.*|libstdc\+\+.*|libwinpthread.*|libssp.*)\.dll$", re.I)

# DLL -> {exported name: calling convention}.
EXPECTED_EXPORTS = {
    "tessark.dll": {"InitQuery": "cdecl", "Query": "cdecl", "CancelQuery": "cdecl", "UninitQuery": "cdecl",
                    "GetScanVersion": "cdecl"},
    "nubrel.dll": {"CreateObject": "cdecl", "DestroyObject": "cdecl", "GetScanVersion": "cdecl"},
}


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


def table_rows(dump, title):
    """(index, text) rows of one table of objdump -p output, e.g. "[   2] InitQuery"."""
    rows, inside = [], False
    for line in dump.splitlines():
        if line.startswith(title):
            inside = True
            continue
        if inside:
            m = re.match(r"\s+\[\s*(\d+)\]\s+(.+)$", line)
            if not m:
                break
            rows.append((int(m.group(1)), m.group(2).strip()))
    return rows


def exported_functions(dump):
    """{exported name: RVA}, through the name table's index into the export address table."""
    rvas = {}
    for index, text in table_rows(dump, "Export Address Table -- Ordinal Base"):
        m = re.search(r"([0-9a-f]+) Export RVA", text)
        if m:
            rvas[index] = int(m.group(1), 16)
    return {name: rvas.get(index) for index, name in table_rows(dump, "[Ordinal/Name Pointer] Table")}


def image_base(dump):
    m = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", dump, re.M)
    if not m:
        raise ValueError("no ImageBase")
    return int(m.group(1), 16)


def function_at(tool, path, address):
    """The compiler's symbol at address and the return instructions of the code under it."""
    text = subprocess.run([tool, "-d", "--no-show-raw-insn", "--start-address=0x%x" % address,
                           "--stop-address=0x%x" % (address + 0x1000), path],
                          check=True, capture_output=True, text=True).stdout
    symbol, returns = None, []
    for line in text.splitlines():
        label = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if label:
            if symbol is None:
                symbol = label.group(1)
                continue
            break  # the next function begins
        if symbol is not None:
            m = re.match(r"^\s*[0-9a-f]+:\s+(ret\S*)\s*(\S*)", line)
            if m:
                returns.append((m.group(1) + " " + m.group(2)).strip())
    return symbol, returns


def export_problems(tool, path, dump, wanted):
    problems = []
    have = exported_functions(dump)
    for name in sorted(set(have) - set(wanted)):
        problems.append("unexpected export %s" % name)
    base = image_base(dump)
    for name, convention in sorted(wanted.items()):
        if name not in have or have[name] is None:
            problems.append("export %s missing (have: %s)" % (name, ", ".join(sorted(have))))
            continue
        symbol, returns = function_at(tool, path, base + have[name])
        if convention == "cdecl":
            if symbol != "_" + name:
                problems.append("export %s: the code at its address is %r, not the cdecl function _%s"
                                % (name, symbol, name))
            popping = [r for r in returns if "$" in r]
            if popping:
                problems.append("export %s returns with %s, as a stdcall function does" % (name, popping[0]))
    return problems


def check(path, args):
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
    wanted = EXPECTED_EXPORTS.get(os.path.basename(path).lower())
    if wanted is not None:
        problems += export_problems(args.objdump, path, dump, wanted)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    failed = 0
    for path in args.files:
        try:
            problems = check(path, args)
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
