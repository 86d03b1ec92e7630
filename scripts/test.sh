#!/usr/bin/env bash
# The whole test run on a fresh clone: setup, build, every test under Wine. Fails when anything fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
export VX_BUILD_DIR=$build_dir
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$build_dir"
status=0
(cd "$build_dir" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
"$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
exit $status
