#!/usr/bin/env bash
# The whole test run on a fresh clone: setup, build, every test under Wine, then the committed fuzz
# corpus replayed through every fuzz target of the native sanitizer build (build-fuzz/ beside the
# build tree; VX_SKIP_FUZZ_REPLAY=1 leaves it out). Fails when anything fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
export VX_BUILD_DIR=$build_dir
replay=1
[ "${VX_SKIP_FUZZ_REPLAY:-0}" = 1 ] && replay=0
if [ "$replay" = 1 ]; then "$here/scripts/setup.sh" --fuzz; else "$here/scripts/setup.sh"; fi
"$here/scripts/build.sh" "$build_dir"
status=0
(cd "$build_dir" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
"$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
if [ "$replay" = 1 ]; then
  VX_FUZZ_BUILD_DIR=${VX_FUZZ_BUILD_DIR:-${build_dir%/}-fuzz} "$here/scripts/fuzz.sh" --replay || status=1
fi
exit $status
