#!/usr/bin/env bash
# The scan command beside its floor (open, read and close under Wine, no hashing) and md5sum over one
# tree:   scan_bench.sh [BUILD_DIR] [--runs=N] [--batch-size=N] [--cloud] [TREE]   (TREE: /usr/share)
# The scan runs over the real host with the stand-in engine hub that answers at once; with --cloud
# over the real hub and cloud client against the reference cloud server, under the port-80 lock.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
args=()
for arg in "$@"; do
  if [ -d "$arg/bin" ] && [ -f "$arg/CMakeCache.txt" ]; then build_dir=$arg; else args+=("$arg"); fi
done
"$here/scripts/build.sh" "$build_dir" >/dev/null
build_dir=$(cd "$build_dir" && pwd)
status=0
python3 "$here/bench/scan_bench.py" --build-dir "$build_dir" "${args[@]}" || status=$?
"$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
exit $status
