#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine (run as root), then
# fetches the jsoncpp source package into VX_DEPS_DIR (default .deps/ in the tree; scripts/build.sh
# takes the same variable) and prepares the private Wine prefix of the build tree.
# Idempotent: a second run only checks what is already there.
# With --fuzz (or VX_FUZZ=1) it also installs what the native fuzz build needs (fuzz/README.md):
# clang 15 with its libFuzzer, sanitizer run-times and symbolizer.
set -euo pipefail
fuzz=${VX_FUZZ:-0}
for arg in "$@"; do
  case "$arg" in
    --fuzz) fuzz=1 ;;
    *) echo "setup: unknown option $arg" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
deps_dir=${VX_DEPS_DIR:-$here/.deps}

packages=(cmake ninja-build make python3 openssl osslsigncode file dpkg-dev iproute2
          g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
          wine wine32:i386 googletest)
# libclang-common-15-dev holds libFuzzer and the sanitizer run-times, llvm-15 the symbolizer that
# names the functions in a finding's stack.
[ "$fuzz" = 1 ] && packages+=(clang-15 libclang-common-15-dev llvm-15)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  need_update=1
fi
# One query for every package: "NAME ii" for each one installed.
installed=" $(dpkg-query -W -f='${binary:Package}=${db:Status-Abbrev} ' "${packages[@]}" 2>/dev/null || true)"
for p in "${packages[@]}"; do
  case $installed in *" $p=ii "*) ;; *) missing+=("$p") ;; esac
done

# jsoncpp comes as Debian's source package, so the deb-src entry must exist.
src_list=/etc/apt/sources.list.d/vx-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  as_root tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  as_root apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# jsoncpp 1.9.5 sources, unpacked once, with the source package's files beside them (the release's
# bill of materials names the package by its .dsc). The folder may be shared by several trees
# (VX_DEPS_DIR): one fetch at a time, unpacked aside and moved into place whole, the package's files
# first, so a tree that sees the sources sees all of it.
mkdir -p "$deps_dir"
jsoncpp_dir=$deps_dir/libjsoncpp-1.9.5
jsoncpp_ready() {
  [ -f "$jsoncpp_dir/include/json/json.h" ] && ls "$deps_dir"/libjsoncpp_1.9.5*.dsc >/dev/null 2>&1
}
if ! jsoncpp_ready; then
  exec 9>"$deps_dir/.fetch.lock"
  flock 9
  if ! jsoncpp_ready; then
    scratch=$(mktemp -d "$deps_dir/.fetch.XXXXXX")
    if ! (cd "$scratch" && apt-get source -qq libjsoncpp=1.9.5-4 >/dev/null 2>&1); then
      as_root apt-get update -qq
      (cd "$scratch" && apt-get source -qq libjsoncpp >/dev/null)
    fi
    unpacked=$(ls -d "$scratch"/libjsoncpp-1.9.5* | head -n1)
    [ -f "$unpacked/include/json/json.h" ] && ls "$scratch"/libjsoncpp_1.9.5*.dsc >/dev/null 2>&1 ||
      { echo "setup: jsoncpp sources not found" >&2; exit 1; }
    mv -f "$scratch"/libjsoncpp_1.9.5* "$deps_dir"/
    rm -rf "$jsoncpp_dir"
    mv "$unpacked" "$jsoncpp_dir"
    rm -rf "$scratch"
  fi
  exec 9>&-
fi

# A private 32-bit Wine prefix for the build tree, made once (Wine updates a ready one itself).
if [ ! -f "$build_dir/wineprefix/system.reg" ] || [ ! -d "$build_dir/wineprefix/drive_c/windows/system32" ]; then
  "$here/scripts/wine-env.sh" "$build_dir" wineboot -i >/dev/null 2>&1 || true
  "$here/scripts/wine-env.sh" "$build_dir" wineserver -w || true
fi
echo "setup: ready (jsoncpp at $jsoncpp_dir, Wine prefix at $build_dir/wineprefix)"
