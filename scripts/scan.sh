#!/usr/bin/env bash
# The main job: scan.sh [scan options] [PATH...]
# On a fresh Debian 12 machine (as root) it installs what is needed, builds, starts the reference
# cloud lookup server with a small built-in verdict database, scans the given Linux paths (or a
# sample folder it makes in BUILD_DIR/samples) with the scan command under Wine, prints the results
# and stops everything it started. Exit status: 0 nothing found, 1 something flagged, 2 an error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
export VX_BUILD_DIR=$build_dir

"$here/scripts/setup.sh" >&2 || { echo "scan.sh: setup failed" >&2; exit 2; }
mkdir -p "$build_dir"
log="$build_dir/scan-build.log"
echo "scan.sh: building in $build_dir (log: $log)" >&2
if ! "$here/scripts/build.sh" "$build_dir" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "scan.sh: the build failed" >&2
  exit 2
fi

# The cloud server listens on 127.0.0.1 port 80: hold the same machine-wide lock as the tests that
# serve there, so the two never meet on that port.
status=0
flock /tmp/vx-port80.lock python3 "$here/tools/main_job.py" --build-dir "$build_dir" "$@" || status=$?
# The scan's host has ended; let the prefix's wineserver end too rather than leave it behind.
timeout 30 "$here/scripts/wine-env.sh" "$build_dir" wineserver -w 2>/dev/null || true
exit $status
