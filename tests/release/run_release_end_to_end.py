#!/usr/bin/env python3
"""Makes a release of this tree's deliverables signed under the first trusted test name, copies of
it with one library re-signed by "Other Test Signer" or with the hub's signature removed, and runs the Windows test program that
drives each through the released host (release_end_to_end_test.cpp).

  run_release_end_to_end.py --build BUILD_DIR --source SOURCE_DIR --program PROGRAM.exe
                            --jsoncpp DIR --settings FILE --objdump OBJDUMP
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "release"))
from release_checks import certificate_table  # noqa: E402


def windows_folder(path):
    """The folder as Wine's Z: drive names it, with a trailing backslash."""
    return "Z:" + os.path.abspath(path).replace("/", "\\") + "\\"


def resign(path, signing, signer):
    """Replaces the file's signature by one of signer, or, with no signer, removes it."""
    unsigned = path + ".unsigned"
    with open(path, "rb") as f:
        signed = certificate_table(f.read()) != (0, 0)
    if signed:
        subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", unsigned], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(path)
    else:  # nothing to remove (osslsigncode refuses an unsigned file)
        os.rename(path, unsigned)
    if not signer:
        os.rename(unsigned, path)
        return
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(signing, signer + ".chain.pem"),
                    "-key", os.path.join(signing, signer + ".key"), "-h", "sha256", "-in", unsigned,
                    "-out", path], check=True, stdout=subprocess.DEVNULL)
    os.remove(unsigned)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--source", "--program", "--jsoncpp", "--settings", "--objdump"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    signing = os.path.join(args.build, "signing")
    commit = subprocess.run(["git", "-C", args.source, "rev-parse", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "0" * 40

    with open(os.path.join(args.source, "VERSION")) as f:
        version = f.readline().strip()

    scratch = tempfile.mkdtemp(prefix="vx-release-e2e-")
    try:
        made = subprocess.run(
            [sys.executable, os.path.join(args.source, "tools", "release", "make_release.py"),
             "--bin", os.path.join(args.build, "bin"), "--out", os.path.join(scratch, "made"),
             "--version", version, "--commit", commit, "--commit-time", "2027-01-01T00:00:00Z",
             "--jsoncpp", args.jsoncpp, "--settings", args.settings, "--objdump", args.objdump,
             "--sign-cert", os.path.join(signing, "maker1.chain.pem"),
             "--sign-key", os.path.join(signing, "maker1.key")])
        if made.returncode != 0:
            return made.returncode
        (name,) = os.listdir(os.path.join(scratch, "made"))
        signed = os.path.join(scratch, "made", name)
        environment = dict(os.environ, VX_RELEASE_SIGNED=windows_folder(signed))
        for library, signer, variable in (("Tessark.dll", "other", "VX_RELEASE_TESSARK_OTHER"),
                                          ("Nubrel.dll", "other", "VX_RELEASE_NUBREL_OTHER"),
                                          ("Tessark.dll", None, "VX_RELEASE_TESSARK_UNSIGNED")):
            copy = os.path.join(scratch, variable.lower(), name)
            shutil.copytree(signed, copy)
            resign(os.path.join(copy, library), signing, signer)
            environment[variable] = windows_folder(copy)
        wine_env = os.path.join(args.source, "scripts", "wine-env.sh")
        return subprocess.run([wine_env, args.build, "wine", args.program], env=environment,
                              cwd=os.path.join(args.build, "bin")).returncode
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
