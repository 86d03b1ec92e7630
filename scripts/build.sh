#!/usr/bin/env bash
# Configures and builds the whole tree: build.sh [BUILD_DIR]
# VX_BUILD_TARGETS (space-separated) builds only those targets and what they need; VX_BUILD_JOBS caps
# the parallel jobs (default: one per processor); VX_DEPS_DIR is the folder scripts/setup.sh fetched
# the jsoncpp sources into (default .deps/ in the tree).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-${VX_BUILD_DIR:-$here/build}}
deps_dir=${VX_DEPS_DIR:-$here/.deps}
configure=(-S "$here" -B "$build_dir" -G Ninja
           -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-i686-mingw.cmake"
           -DVX_JSONCPP_DIR="$deps_dir/libjsoncpp-1.9.5")
# A tree configured with these very arguments is not configured again: its build files run CMake
# themselves when a CMake input changes.
stamp=$build_dir/.configured-with
if [ ! -f "$build_dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "${configure[*]}" ]; then
  rm -f "$stamp"
  cmake "${configure[@]}" >/dev/null
  printf '%s\n' "${configure[*]}" >"$stamp"
fi
targets=()
for t in ${VX_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"${VX_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
