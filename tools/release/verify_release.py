#!/usr/bin/env python3
"""Checks a release folder as an integrator receives it:

  verify_release.py RELEASE [--ca CAFILE] [--signer-cert CERT] [--rebuilt DIR]

- SHA256SUMS: every file it lists has that checksum, and it lists every file of the folder;
- the bill of materials names every deliverable with the checksum it has;
- each deliverable's signature verifies against CAFILE (default: the system's roots) and, with
  --signer-cert, was made by that certificate; a folder named "-unsigned" must carry none;
- with --rebuilt (the bin/ of your own build of the release's commit, or a release folder made
  from it): each deliverable's signed content, its Authenticode digest, equals that of the file you
  built, so the signed binary is the one the source gives.
Prints one line per finding; exit status 0 when everything holds, 1 otherwise.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_checks  # noqa: E402
from pe_digest import file_authenticode_sha256  # noqa: E402


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checksum_problems(folder):
    listed, problems = {}, []
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        for line in f:
            m = re.match(r"^([0-9a-f]{64})  (\S.*)$", line.rstrip("\n"))
            if not m:
                problems.append("SHA256SUMS: unreadable line %r" % line)
                continue
            listed[m.group(2)] = m.group(1)
    for name, digest in sorted(listed.items()):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            problems.append("%s: listed in SHA256SUMS, not in the folder" % name)
        elif sha256(path) != digest:
            problems.append("%s: its SHA-256 is not the one SHA256SUMS gives" % name)
    for name in sorted(set(os.listdir(folder)) - set(listed) - {"SHA256SUMS"}):
        problems.append("%s: in the folder, not in SHA256SUMS" % name)
    for name in release_checks.DELIVERABLES:
        if name not in listed:
            problems.append("%s: not in SHA256SUMS" % name)
    return problems


def bom_problems(folder):
    boms = [n for n in os.listdir(folder) if n.endswith(".spdx.json")]
    if len(boms) != 1:
        return ["%d bills of materials (*.spdx.json), not 1" % len(boms)]
    with open(os.path.join(folder, boms[0]), encoding="utf-8") as f:
        doc = json.load(f)
    named = {e["fileName"].lstrip("./"): c["checksumValue"]
             for e in doc.get("files", []) for c in e.get("checksums", []) if c.get("algorithm") == "SHA256"}
    problems = []
    for name in release_checks.DELIVERABLES:
        path = os.path.join(folder, name)
        if name not in named:
            problems.append("%s: not in the bill of materials" % name)
        elif os.path.isfile(path) and named[name] != sha256(path):
            problems.append("%s: the bill of materials gives another checksum" % name)
    return problems


def signature_problems(tools, folder, ca, signer_cert):
    unsigned = os.path.basename(os.path.normpath(folder)).endswith("-unsigned")
    problems = []
    for name in release_checks.DELIVERABLES:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            table = release_checks.certificate_table(f.read())
        if unsigned:
            if table != (0, 0):
                problems.append("%s: signed, in a release named unsigned" % name)
            continue
        if table == (0, 0):
            problems.append("%s: not signed" % name)
            continue
        run = subprocess.run([tools.osslsigncode, "verify", "-in", path, "-CAfile", ca],
                             capture_output=True, text=True)
        text = run.stdout + run.stderr
        digests = {d for _, d in re.findall(r"(Current|Calculated) message digest\s*:\s*([0-9A-Fa-f]+)", text)}
        signer = release_checks.signer_identity(text)
        if run.returncode != 0 or "Signature verification: ok" not in text or len(digests) != 1:
            problems.append("%s: the signature does not verify" % name)
        elif signer_cert and signer != release_checks.leaf_identity(tools, signer_cert):
            problems.append("%s: signed by %s, not by %s" % (name, signer and signer[0], signer_cert))
        else:
            print("%s: signed by %s" % (name, signer[0] if signer else "?"))
    return problems


def rebuilt_problems(folder, rebuilt):
    problems = []
    for name in release_checks.DELIVERABLES:
        ours, theirs = os.path.join(folder, name), os.path.join(rebuilt, name)
        if not os.path.isfile(ours) or not os.path.isfile(theirs):
            problems.append("%s: missing in %s" % (name, folder if not os.path.isfile(ours) else rebuilt))
        elif file_authenticode_sha256(ours) != file_authenticode_sha256(theirs):
            problems.append("%s: its content is not the file built in %s" % (name, rebuilt))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("release")
    parser.add_argument("--ca", default=release_checks.SYSTEM_CA_BUNDLE, help="trusted roots (PEM)")
    parser.add_argument("--signer-cert", help="the certificate the deliverables must be signed with (PEM)")
    parser.add_argument("--rebuilt", help="your own build of the release's commit")
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    tools = release_checks.Tools(None, args.osslsigncode, args.openssl)
    problems = checksum_problems(args.release) + bom_problems(args.release)
    problems += signature_problems(tools, args.release, args.ca, args.signer_cert)
    if args.rebuilt:
        problems += rebuilt_problems(args.release, args.rebuilt)
    for p in problems:
        print("FAIL " + p)
    print("release %s: %s" % (args.release, "verified" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
