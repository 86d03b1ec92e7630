#!/usr/bin/env bash
# Configures and builds the whole tree: build.sh [BUILD_DIR]
# VX_BUILD_TARGETS (space-separated) builds only those targets and what they need; VX_BUILD_JOBS caps
# the parallel jobs (default: one per processor).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-${VX_BUILD_DIR:-$here/build}}
cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-i686-mingw.cmake" >/dev/null
targets=()
for t in ${VX_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"${VX_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
