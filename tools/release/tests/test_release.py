"""The release tools on the tree's real deliverables and test certificates (no Wine needed).

Run by CTest with VX_RELEASE_BIN (the build's bin/), VX_SIGNING_DIR (the test certificates),
VX_OBJDUMP, VX_JSONCPP_DIR and VX_SETTINGS_FILE in the environment.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
sys.path.insert(0, TOOLS)
import make_release as make_release_module  # noqa: E402
import release_checks  # noqa: E402

BIN = os.environ["VX_RELEASE_BIN"]
SIGNING = os.environ["VX_SIGNING_DIR"]
OBJDUMP = os.environ["VX_OBJDUMP"]
with open(os.path.join(HERE, "..", "..", "..", "VERSION")) as version_file:
    VERSION = version_file.readline().strip()
# The version of another build: the same numbers but the build number one higher.
NEXT_BUILD = int(VERSION.split(".")[3]) + 1
COMMIT = "0123456789abcdef0123456789abcdef01234567"
TOOLSET = release_checks.Tools(OBJDUMP)


def cert(signer):
    return os.path.join(SIGNING, signer + ".chain.pem")


def key(signer):
    return os.path.join(SIGNING, signer + ".key")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sign(source, target, signer):
    if os.path.exists(target):  # osslsigncode writes only a new file
        os.remove(target)
    subprocess.run(["osslsigncode", "sign", "-certs", cert(signer), "-key", key(signer), "-h", "sha256",
                    "-in", source, "-out", target], check=True, stdout=subprocess.DEVNULL)


def patch(path, old, new):
    data = read(path)
    assert old in data and len(old) == len(new), (path, old)
    write(path, data.replace(old, new))


def patch_file_version(path):
    data = bytearray(read(path))
    at = data.find(b"\xbd\x04\xef\xfe")
    data[at + 12:at + 14] = NEXT_BUILD.to_bytes(2, "little")  # the build number of the file version
    write(path, bytes(data))


def make_release(bin_dir, out, signer=None):
    command = [sys.executable, os.path.join(TOOLS, "make_release.py"), "--bin", bin_dir, "--out", out,
               "--version", VERSION, "--commit", COMMIT, "--commit-time", "2027-01-01T12:00:00Z",
               "--jsoncpp", os.environ["VX_JSONCPP_DIR"], "--settings", os.environ["VX_SETTINGS_FILE"],
               "--objdump", OBJDUMP]
    if signer:
        command += ["--sign-cert", cert(signer), "--sign-key", key(signer)]
    return subprocess.run(command, capture_output=True, text=True)


def verify(folder, *extra):
    return subprocess.run([sys.executable, os.path.join(TOOLS, "verify_release.py"), folder,
                           "--ca", os.path.join(SIGNING, "ca.pem")] + list(extra), capture_output=True, text=True)


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vx-release-test-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def bin_copy(self):
        copy = os.path.join(self.scratch, "bin")
        os.makedirs(copy, exist_ok=True)
        for name in release_checks.DELIVERABLES:
            shutil.copyfile(os.path.join(BIN, name), os.path.join(copy, name))
        return copy

    def test_a_signed_release_is_whole_verifies_and_is_never_replaced(self):
        out = os.path.join(self.scratch, "out")
        run = make_release(BIN, out, "maker1")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        folder = os.path.join(out, "Corvane-%s-%s" % (VERSION, COMMIT[:12]))
        bom = os.path.basename(folder) + ".spdx.json"
        self.assertEqual(sorted(os.listdir(out)), [os.path.basename(folder)])  # no staging left
        self.assertEqual(sorted(os.listdir(folder)), sorted(list(release_checks.DELIVERABLES) + [bom, "SHA256SUMS"]))
        with open(os.path.join(folder, "SHA256SUMS")) as f:
            sums = f.read().splitlines()
        self.assertEqual(sorted(line.split("  ")[1] for line in sums), sorted(list(release_checks.DELIVERABLES) + [bom]))

        with open(os.path.join(folder, bom)) as f:
            doc = json.load(f)
        self.assertEqual(doc["spdxVersion"], "SPDX-2.3")
        packages = {p["SPDXID"]: p for p in doc["packages"]}
        self.assertEqual(packages["SPDXRef-Package-Corvane"]["versionInfo"], VERSION)
        self.assertIn(COMMIT, packages["SPDXRef-Package-Corvane"]["sourceInfo"])
        self.assertEqual(packages["SPDXRef-Package-jsoncpp"]["versionInfo"], "1.9.5")
        self.assertIn("libjsoncpp 1.9.5-", packages["SPDXRef-Package-jsoncpp"]["sourceInfo"])
        for spdx_id, package in (("SPDXRef-Package-gcc-runtime", "g++-mingw-w64-i686-posix"),
                                 ("SPDXRef-Package-mingw-w64-runtime", "mingw-w64-i686-dev"),
                                 ("SPDXRef-Package-binutils", "binutils-mingw-w64-i686")):
            installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                       capture_output=True, text=True).stdout
            self.assertEqual(packages[spdx_id]["versionInfo"], installed)
        self.assertIn("GCC-exception-3.1", packages["SPDXRef-Package-gcc-runtime"]["licenseDeclared"])
        static = {(r["spdxElementId"], r["relatedSpdxElement"]) for r in doc["relationships"]
                  if r["relationshipType"] == "STATIC_LINK"}
        self.assertIn(("SPDXRef-File-Nubrel-dll", "SPDXRef-Package-jsoncpp"), static)
        self.assertNotIn(("SPDXRef-File-Tessark-dll", "SPDXRef-Package-jsoncpp"), static)

        checked = verify(folder, "--signer-cert", cert("maker1"), "--rebuilt", BIN)
        self.assertEqual(checked.returncode, 0, checked.stdout)

        again = make_release(BIN, out, "maker1")
        self.assertEqual(again.returncode, 1)
        self.assertIn("already there", again.stderr)

    def test_an_unsigned_release_is_named_so_and_is_the_build_itself(self):
        out = os.path.join(self.scratch, "out")
        run = make_release(BIN, out)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        folder = os.path.join(out, "Corvane-%s-%s-unsigned" % (VERSION, COMMIT[:12]))
        for name in release_checks.DELIVERABLES:
            self.assertEqual(read(os.path.join(folder, name)), read(os.path.join(BIN, name)))
        self.assertEqual(verify(folder, "--rebuilt", BIN).returncode, 0)

    def test_a_deliverable_that_fails_a_check_stops_the_release(self):
        cases = [
            ("a file version other than the release's", "Tessark.dll", patch_file_version,
             "version %s.%d/%s" % (VERSION.rsplit(".", 1)[0], NEXT_BUILD, VERSION)),
            ("an export renamed", "Tessark.dll",
             lambda p: patch(p, b"\0CancelQuery\0", b"\0CancelQuerz\0"), "export CancelQuery missing"),
            ("an import of a library that is not the system's", "Nubrel.dll",
             lambda p: patch(p, b"msvcrt.dll", b"msvcrq.dll"), "imports msvcrq.dll, which is not a system library"),
        ]
        for what, name, change, expected in cases:
            with self.subTest(what):
                bin_dir = self.bin_copy()
                change(os.path.join(bin_dir, name))
                out = os.path.join(self.scratch, "out-" + what.replace(" ", "-"))
                run = make_release(bin_dir, out, "maker1")
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(expected, run.stdout)
                self.assertEqual(os.listdir(out), [], "nothing may be written")

    def test_a_signature_must_be_valid_by_the_given_certificate_over_the_built_bytes(self):
        def signed_by_other(built, target):
            sign(built, target, "other")

        def tampered_after_signing(built, target):
            sign(built, target, "maker1")
            data = bytearray(read(target))
            data[0x50] ^= 0x20  # in the DOS stub text, which the signature covers
            write(target, bytes(data))

        def other_content_signed(built, target):
            shutil.copyfile(built, target + ".changed")
            patch_file_version(target + ".changed")
            sign(target + ".changed", target, "maker1")
            os.remove(target + ".changed")

        def not_signed(built, target):
            shutil.copyfile(built, target)

        cases = [
            ("signed by another certificate under the same root", signed_by_other, "not by the given certificate"),
            ("changed after signing", tampered_after_signing, "does not verify"),
            ("a signature over other bytes than the build's", other_content_signed, "the signed content is not the built file"),
            ("not signed", not_signed, "not signed"),
        ]
        for what, make, expected in cases:
            with self.subTest(what):
                folder = os.path.join(self.scratch, "staged-" + what.replace(" ", "-"))
                os.makedirs(folder)
                for name in release_checks.DELIVERABLES:
                    target = os.path.join(folder, name)
                    if name == "Nubrel.dll":
                        make(os.path.join(BIN, name), target)
                    else:
                        sign(os.path.join(BIN, name), target, "maker1")
                found = release_checks.release_problems(TOOLSET, folder, BIN, VERSION, cert("maker1"))
                self.assertEqual(found["Corvane.exe"], [])
                self.assertEqual(found["Tessark.dll"], [])
                self.assertTrue(any(expected in p for p in found["Nubrel.dll"]), found["Nubrel.dll"])

    def test_the_integrators_check_finds_what_changed_after_the_release(self):
        out = os.path.join(self.scratch, "out")
        self.assertEqual(make_release(BIN, out, "maker1").returncode, 0)
        good = os.path.join(out, "Corvane-%s-%s" % (VERSION, COMMIT[:12]))

        def changed_byte(folder):
            data = bytearray(read(os.path.join(folder, "Nubrel.dll")))
            data[0x50] ^= 0x20
            write(os.path.join(folder, "Nubrel.dll"), bytes(data))

        def extra_file(folder):
            write(os.path.join(folder, "QmScan.dll"), b"MZ")

        def resigned_by_other_with_new_sums(folder):
            # As a thorough forger would: the bill of materials and the checksums made anew too.
            sign(os.path.join(BIN, "Tessark.dll"), os.path.join(folder, "Tessark.dll"), "other")
            (bom,) = [n for n in os.listdir(folder) if n.endswith(".spdx.json")]
            with open(os.path.join(folder, bom)) as f:
                doc = json.load(f)
            for entry in doc["files"]:
                if entry["fileName"] == "./Tessark.dll":
                    data = read(os.path.join(folder, "Tessark.dll"))
                    entry["checksums"] = [{"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()},
                                          {"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()}]
            with open(os.path.join(folder, bom), "w") as f:
                json.dump(doc, f)
            names = [n for n in os.listdir(folder) if n != "SHA256SUMS"]
            with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
                f.write(make_release_module.sha256_sums(folder, names))

        cases = [
            ("a byte changed", changed_byte, [], "Nubrel.dll: its SHA-256 is not the one SHA256SUMS gives"),
            ("a file added", extra_file, [], "QmScan.dll: in the folder, not in SHA256SUMS"),
            ("re-signed by another name, checksums made anew", resigned_by_other_with_new_sums,
             ["--signer-cert", cert("maker1")], "FAIL Tessark.dll: signed by /C=CN/O=Other Test Org/CN=Other Test Signer"),
            ("rebuilt from other sources", lambda folder: None, ["--rebuilt", "CHANGED"],
             "Tessark.dll: its content is not the file built in"),
        ]
        for what, change, extra, expected in cases:
            with self.subTest(what):
                folder = os.path.join(self.scratch, "copy-" + what.replace(" ", "-"), os.path.basename(good))
                shutil.copytree(good, folder)
                change(folder)
                if "CHANGED" in extra:
                    rebuilt = self.bin_copy()
                    patch_file_version(os.path.join(rebuilt, "Tessark.dll"))
                    extra = ["--rebuilt", rebuilt]
                run = verify(folder, *extra)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
