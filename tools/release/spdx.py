"""The release's bill of materials as an SPDX 2.3 JSON document.

The project at its version and commit, the three shipped files with their checksums, and what is
linked into them statically: jsoncpp (into Nubrel.dll only), GCC's runtime (libgcc, libstdc++) and
the mingw-w64 runtime (CRT, winpthreads), each at the version of the Debian package it came from,
with its licences as that package's copyright file gives them. Everything in it comes from the
commit and the installed packages, not from the clock, so one commit on one set of packages gives
one document.
"""
import hashlib
import json
import os
import subprocess

JSONCPP_LICENCE = "LicenseRef-jsoncpp-Public-Domain"
MINGW_PUBLIC_DOMAIN = "LicenseRef-mingw-w64-Public-Domain"

# The Debian packages whose files are linked in, by what they supply.
GCC_PACKAGES = ("g++-mingw-w64-i686-posix", "gcc-mingw-w64-i686-posix")
MINGW_PACKAGE = "mingw-w64-i686-dev"
# Not linked in, but its version decides the bytes as much as the compiler's: a rebuild needs it.
BINUTILS_PACKAGE = "binutils-mingw-w64-i686"


def package_version(package, query=None):
    if query:
        return query(package)
    run = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 and run.stdout.strip() else "NOASSERTION"


def file_digest(path, algorithm="sha256"):
    h = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def sha256_file(path):
    return file_digest(path)


def jsoncpp_source_package(jsoncpp_dir):
    """(Debian version, sha256 of its .dsc) of the source package unpacked in jsoncpp_dir."""
    parent = os.path.dirname(os.path.realpath(jsoncpp_dir))
    for name in sorted(os.listdir(parent)):
        if name.startswith("libjsoncpp_1.9.5") and name.endswith(".dsc"):
            return name[len("libjsoncpp_"):-len(".dsc")], sha256_file(os.path.join(parent, name))
    return None, None


def document(name, version, commit, commit_time, files, jsoncpp_dir, settings, signed, query=None):
    """files: [(file name, path, authenticode sha256 of the built bytes)]."""
    gcc_version = package_version(GCC_PACKAGES[0], query)
    mingw_version = package_version(MINGW_PACKAGE, query)
    jsoncpp_version, jsoncpp_dsc = jsoncpp_source_package(jsoncpp_dir)

    project = {
        "SPDXID": "SPDXRef-Package-Corvane",
        "name": "Corvane",
        "versionInfo": version,
        "downloadLocation": "NOASSERTION",
        "sourceInfo": "built from git commit %s (%s) with the build settings %s (sha256 %s)"
                      % (commit, commit_time, os.path.basename(settings), sha256_file(settings)),
        "supplier": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "comment": "The scan host Corvane.exe, the engine hub Tessark.dll and the cloud lookup client "
                   "Nubrel.dll, %s." % ("signed" if signed else "UNSIGNED"),
    }
    jsoncpp = {
        "SPDXID": "SPDXRef-Package-jsoncpp",
        "name": "jsoncpp",
        "versionInfo": "1.9.5",
        "downloadLocation": "NOASSERTION",
        "sourceInfo": "Debian source package libjsoncpp %s%s, compiled by this build's toolchain as a "
                      "static library" % (jsoncpp_version or "NOASSERTION",
                                          " (.dsc sha256 %s)" % jsoncpp_dsc if jsoncpp_dsc else ""),
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "MIT OR %s" % JSONCPP_LICENCE,
        "copyrightText": "Copyright (c) 2007-2010 Baptiste Lepilleur and The JsonCpp Authors",
    }
    gcc = {
        "SPDXID": "SPDXRef-Package-gcc-runtime",
        "name": "GCC runtime libraries (libgcc, libstdc++)",
        "versionInfo": gcc_version,
        "downloadLocation": "NOASSERTION",
        "sourceInfo": "Debian packages %s %s, linked statically" % (" and ".join(GCC_PACKAGES), gcc_version),
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "copyrightText": "NOASSERTION",
    }
    mingw = {
        "SPDXID": "SPDXRef-Package-mingw-w64-runtime",
        "name": "mingw-w64 runtime (CRT, winpthreads)",
        "versionInfo": mingw_version,
        "downloadLocation": "NOASSERTION",
        "sourceInfo": "Debian package %s %s, linked statically" % (MINGW_PACKAGE, mingw_version),
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "ZPL-2.1 AND MIT AND BSD-3-Clause AND %s" % MINGW_PUBLIC_DOMAIN,
        "copyrightText": "NOASSERTION",
    }

    binutils_version = package_version(BINUTILS_PACKAGE, query)
    binutils = {
        "SPDXID": "SPDXRef-Package-binutils",
        "name": "GNU binutils for mingw-w64 i686 (assembler, linker, resource compiler)",
        "versionInfo": binutils_version,
        "downloadLocation": "NOASSERTION",
        "sourceInfo": "Debian package %s %s; builds the deliverables, nothing of it is linked in"
                      % (BINUTILS_PACKAGE, binutils_version),
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "GPL-3.0-or-later",
        "copyrightText": "NOASSERTION",
    }

    spdx_files, relationships = [], [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
         "relatedSpdxElement": project["SPDXID"]},
        {"spdxElementId": binutils["SPDXID"], "relationshipType": "BUILD_TOOL_OF",
         "relatedSpdxElement": project["SPDXID"]}]
    for file_name, path, built_digest in files:
        file_id = "SPDXRef-File-" + file_name.replace(".", "-")
        spdx_files.append({
            "SPDXID": file_id,
            "fileName": "./" + file_name,
            # SPDX 2.3 asks every file for a SHA1; the SHA256 is the one to check.
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256_file(path)},
                          {"algorithm": "SHA1", "checksumValue": file_digest(path, "sha1")}],
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "comment": "Authenticode SHA-256 of the content (the bytes the build makes, before any "
                       "signature): %s" % built_digest,
        })
        relationships.append({"spdxElementId": project["SPDXID"], "relationshipType": "CONTAINS",
                              "relatedSpdxElement": file_id})
        linked = [gcc, mingw] + ([jsoncpp] if file_name == "Nubrel.dll" else [])
        for package in linked:
            relationships.append({"spdxElementId": file_id, "relationshipType": "STATIC_LINK",
                                  "relatedSpdxElement": package["SPDXID"]})

    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": "https://corvane.example/spdx/%s" % name,
        "creationInfo": {"created": commit_time, "creators": ["Tool: scripts/release.sh"]},
        "packages": [project, jsoncpp, gcc, mingw, binutils],
        "files": spdx_files,
        "relationships": relationships,
        "hasExtractedLicensingInfos": [
            {"licenseId": JSONCPP_LICENCE, "name": "jsoncpp public domain dedication",
             "extractedText": "Baptiste Lepilleur and The JsonCpp Authors explicitly disclaim copyright in "
                              "all jurisdictions which recognize such a disclaimer. In such jurisdictions, "
                              "this software is released into the Public Domain."},
            {"licenseId": MINGW_PUBLIC_DOMAIN, "name": "mingw-w64 public domain files",
             "extractedText": "Parts of the mingw-w64 runtime are in the public domain (see "
                              "/usr/share/doc/mingw-w64-common/copyright)."},
        ],
    }


def write(path, doc):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, sort_keys=False)
        f.write("\n")
