"""What a release must be before it is written: per deliverable, the checks every build gets
(tests/check_deliverables.py: PE32 for i386, version resource, exports by undecorated cdecl names,
GUI subsystem and manifest for the host), imports of system libraries only, and either a signature
that is valid, made with the given certificate and over exactly the built bytes, or, for an
unsigned release, the built bytes themselves with no signature.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
from types import SimpleNamespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import check_deliverables  # noqa: E402

from pe_digest import authenticode_sha256, file_authenticode_sha256  # noqa: E402

DELIVERABLES = ("Corvane.exe", "Tessark.dll", "Nubrel.dll")

# Libraries every supported Windows installs in its system folder. The deliverables bind WinINet,
# WinTrust, CryptoAPI and Cryptdll at run time by name; an import of anything else (a runtime DLL,
# a library of ours, a vendor's) would make the release depend on a file it does not ship.
SYSTEM_LIBRARIES = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll",
    "msvcrt.dll", "ntdll.dll", "shell32.dll", "shlwapi.dll", "version.dll", "ws2_32.dll",
    "wininet.dll", "wintrust.dll", "crypt32.dll", "cryptdll.dll",
}

SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Tools:
    def __init__(self, objdump, osslsigncode="osslsigncode", openssl="openssl"):
        self.objdump, self.osslsigncode, self.openssl = objdump, osslsigncode, openssl


def imported_libraries(tools, path):
    dump = subprocess.run([tools.objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", dump)


def import_problems(tools, path):
    return ["imports %s, which is not a system library" % dll
            for dll in imported_libraries(tools, path) if dll.lower() not in SYSTEM_LIBRARIES]


def certificate_table(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<II", data, pe + 24 + 128)


def leaf_identity(tools, cert):
    """(subject, issuer, serial) of the first certificate in the PEM file cert."""
    text = subprocess.run([tools.openssl, "x509", "-in", cert, "-noout", "-subject", "-issuer", "-serial",
                           "-nameopt", "compat"], check=True, capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    return fields["subject"].strip(), fields["issuer"].strip(), fields["serial"].strip().upper()


def signer_identity(verify_text):
    """(subject, issuer, serial) of the signer that osslsigncode's verify output names first."""
    block = verify_text.split("Signer's certificate:", 1)
    if len(block) < 2:
        return None
    fields = {}
    for line in block[1].splitlines():
        m = re.match(r"\s+(Subject|Issuer|Serial)\s*:\s*(.*)$", line)
        if m and m.group(1) not in fields:
            fields[m.group(1)] = m.group(2).strip()
        if len(fields) == 3:
            return fields["Subject"], fields["Issuer"], fields["Serial"].upper()
    return None


def signature_problems(tools, path, built, cert):
    """A valid signature by the leaf certificate of cert, over the bytes of the built file."""
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    table_at, table_size = certificate_table(data)
    if not table_at or not table_size:
        return ["not signed"]
    # The chain in cert is trusted as given (test roots included), beside the system's roots.
    with tempfile.NamedTemporaryFile("wb", suffix=".pem") as anchors:
        for source in [cert] + ([SYSTEM_CA_BUNDLE] if os.path.isfile(SYSTEM_CA_BUNDLE) else []):
            with open(source, "rb") as f:
                anchors.write(f.read() + b"\n")
        anchors.flush()
        run = subprocess.run([tools.osslsigncode, "verify", "-in", path, "-CAfile", anchors.name],
                             capture_output=True, text=True)
    text = run.stdout + run.stderr
    if run.returncode != 0 or "Signature verification: ok" not in text:
        problems.append("the signature does not verify: " +
                        "; ".join(l.strip() for l in text.splitlines() if re.search(r"fail|error|mismatch", l, re.I))[:400])
    digests = re.findall(r"(Current|Calculated) message digest\s*:\s*([0-9A-Fa-f]+)", text)
    if len({d for _, d in digests}) != 1:
        problems.append("the file's digest does not match the one it was signed with")
    signer = signer_identity(text)
    wanted = leaf_identity(tools, cert)
    if signer != wanted:
        problems.append("signed by %s, not by the given certificate %s" % (signer, wanted))
    if authenticode_sha256(data) != file_authenticode_sha256(built):
        problems.append("the signed content is not the built file")
    return problems


def unsigned_problems(path, built):
    with open(path, "rb") as f:
        data = f.read()
    problems = []
    if certificate_table(data) != (0, 0):
        problems.append("carries a signature in a release named unsigned")
    with open(built, "rb") as f:
        if data != f.read():
            problems.append("is not the built file")
    return problems


def release_problems(tools, folder, built_dir, version, cert=None):
    """{file name: [problems]} for the deliverables in folder, against the build in built_dir."""
    found = {}
    args = SimpleNamespace(objdump=tools.objdump, version=version)
    for name in DELIVERABLES:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            found[name] = ["missing"]
            continue
        try:
            problems = check_deliverables.check(path, args)
            problems += import_problems(tools, path)
            built = os.path.join(built_dir, name)
            problems += signature_problems(tools, path, built, cert) if cert else unsigned_problems(path, built)
        except (OSError, ValueError, struct.error, subprocess.CalledProcessError) as e:
            problems = [str(e)]
        found[name] = problems
    return found
