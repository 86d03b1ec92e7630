#!/usr/bin/env bash
# The main job: scan.sh [scan options] [PATH...]
# On a fresh Debian 12 machine (as root) it installs what is needed, builds the deliverables and the
# scan command, starts the reference cloud lookup server with a small built-in verdict database,
# scans the given Linux paths (or a sample folder it makes in BUILD_DIR/samples) with the scan
# command under Wine, prints the results and stops everything it started. Exit status: 0 nothing
# found, 1 something flagged, 2 an error (128 + N when signal N stopped it).
# Extra arguments for the reference server: --server-arg=ARG (repeatable), anywhere before "--".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
export VX_BUILD_DIR=$build_dir

# What can be answered without a build is answered at once.
for argument in "$@"; do
  case $argument in
    --) break ;;
    --help|-h) cat "$here/tools/scan/usage.txt"; echo "(scripts/scan.sh also takes --server-arg=ARG for the reference server)"; exit 0 ;;
    --version|-V) echo "scan $(head -n 1 "$here/VERSION")"; exit 0 ;;
  esac
done
. "$here/scripts/scan_options.sh"
check_scan_options "$here" "$@" || exit 2

# A tree that belongs to someone else cannot be built here: say that, not "the build failed".
probe=$build_dir
while [ ! -e "$probe" ]; do probe=$(dirname "$probe"); done
if [ ! -w "$probe" ] || { [ -e "$build_dir" ] && [ ! -w "$build_dir" ]; } || [ ! -w "$here" ]; then
  echo "scan.sh: the tree $here (build folder $build_dir) is not writable by $(id -un): run as its owner or as root" >&2
  exit 2
fi
mkdir -p "$build_dir"

# One build at a time per tree; each run has its own log. A signal ends the step in progress.
step_pid=
stop_step() {
  trap - TERM HUP INT
  [ -n "$step_pid" ] && kill -TERM -- "-$step_pid" 2>/dev/null
  [ -n "$step_pid" ] && wait "$step_pid" 2>/dev/null
  exit $((128 + $1))
}
trap 'stop_step 15' TERM
trap 'stop_step 1' HUP
trap 'stop_step 2' INT
run_step() {  # run_step LOG COMMAND...: in a process group of its own, so a signal reaches all of it
  local log=$1; shift
  setsid "$@" >"$log" 2>&1 &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=
  return $status
}

log=$(mktemp "$build_dir/scan-build.XXXXXX.log")
exec 8>"$build_dir/.scan-build.lock"
if ! flock -n 8; then
  echo "scan.sh: waiting for another run's build in $build_dir" >&2
  flock 8
fi
echo "scan.sh: preparing and building in $build_dir (log: $log)" >&2
if ! run_step "$log" "$here/scripts/setup.sh"; then
  tail -n 40 "$log" >&2
  echo "scan.sh: setup failed (log: $log)" >&2
  exit 2
fi
# Only what the job runs: the deliverables and the scan command (it depends on all three).
if ! run_step "$log" env VX_BUILD_TARGETS=scan "$here/scripts/build.sh" "$build_dir"; then
  tail -n 40 "$log" >&2
  echo "scan.sh: the build failed (log: $log)" >&2
  exit 2
fi
flock -u 8
exec 8>&-
rm -f "$log"
trap - TERM HUP INT

# main_job.py runs the server and the scan in a network namespace of its own (or, where none can be
# made, takes the port-80 lock), stops the scan in order on SIGINT, SIGTERM and SIGHUP, kills
# whatever it left, stops the server, and ends the prefix's wineserver when the scan started it.
exec python3 "$here/tools/main_job.py" --build-dir "$build_dir" --end-wine "$@"
