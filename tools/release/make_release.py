#!/usr/bin/env python3
"""Writes a release folder from built deliverables: make_release.py --bin DIR --out DIR ...

The folder holds the three deliverables side by side, as the suite installs them (the host loads
the hub by path, the hub loads Nubrel.dll from its own folder), signed with the given certificate
and key or, without them, as built and named "-unsigned"; the SPDX bill of materials; SHA256SUMS
over all of them. Everything is made in a staging folder beside the release and checked there
(tools/release/release_checks.py); only a release that passes every check is moved into place, and
an existing release of the same name is never replaced.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_checks  # noqa: E402
import spdx  # noqa: E402
from pe_digest import file_authenticode_sha256  # noqa: E402


def release_name(version, commit, signed):
    return "Corvane-%s-%s%s" % (version, commit[:12], "" if signed else "-unsigned")


def sha256_sums(folder, names):
    lines = []
    for name in sorted(names):
        with open(os.path.join(folder, name), "rb") as f:
            lines.append("%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), name))
    return "".join(lines)


def sign(tools, cert, key, built, signed):
    subprocess.run([tools.osslsigncode, "sign", "-certs", cert, "-key", key, "-h", "sha256",
                    "-in", built, "-out", signed], check=True, stdout=subprocess.DEVNULL)


def make(args, tools):
    signed = bool(args.sign_cert)
    name = release_name(args.version, args.commit, signed)
    final = os.path.join(args.out, name)
    if os.path.exists(final):
        print("release: %s is already there; remove it to make it again" % final, file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".staging-" + name + "-", dir=args.out)
    try:
        for file_name in release_checks.DELIVERABLES:
            built = os.path.join(args.bin, file_name)
            target = os.path.join(staging, file_name)
            if signed:
                sign(tools, args.sign_cert, args.sign_key, built, target)
            else:
                shutil.copyfile(built, target)

        found = release_checks.release_problems(tools, staging, args.bin, args.version, args.sign_cert)
        failed = {n: p for n, p in found.items() if p}
        for file_name in release_checks.DELIVERABLES:
            print("  %-12s %s" % (file_name, "ok" if not found[file_name] else "FAILED"))
            for problem in found[file_name]:
                print("      " + problem)
        if failed:
            print("release: not written, %d of %d deliverables failed their checks"
                  % (len(failed), len(found)), file=sys.stderr)
            return 1

        files = [(n, os.path.join(staging, n), file_authenticode_sha256(os.path.join(args.bin, n)))
                 for n in release_checks.DELIVERABLES]
        bom = name + ".spdx.json"
        spdx.write(os.path.join(staging, bom),
                   spdx.document(name, args.version, args.commit, args.commit_time, files, args.jsoncpp,
                                 args.settings, signed))
        with open(os.path.join(staging, "SHA256SUMS"), "w") as f:
            f.write(sha256_sums(staging, list(release_checks.DELIVERABLES) + [bom]))
        for entry in os.listdir(staging):
            os.chmod(os.path.join(staging, entry), 0o644)
        os.chmod(staging, 0o755)
        os.rename(staging, final)
        staging = None
        print("release: wrote %s (%s)" % (final, "signed by " + release_checks.leaf_identity(tools, args.sign_cert)[0]
                                          if signed else "UNSIGNED"))
        return 0
    finally:
        if staging:
            shutil.rmtree(staging, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the folder with the built deliverables")
    parser.add_argument("--out", required=True, help="the folder the release folder is written into")
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--commit-time", required=True, help="the commit's time, UTC, as 2027-01-01T00:00:00Z")
    parser.add_argument("--jsoncpp", required=True, help="the jsoncpp sources the build used")
    parser.add_argument("--settings", required=True, help="the build settings file the build used")
    parser.add_argument("--sign-cert", help="PEM: the signing certificate first, then its chain")
    parser.add_argument("--sign-key", help="PEM: the certificate's private key")
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    if bool(args.sign_cert) != bool(args.sign_key):
        parser.error("--sign-cert and --sign-key go together")
    return make(args, release_checks.Tools(args.objdump, args.osslsigncode, args.openssl))


if __name__ == "__main__":
    sys.exit(main())
