#!/usr/bin/env bash
# Builds the tree and runs every benchmark program, printing each one's figures beside the baseline
# it measures in the same run:   bench.sh [BUILD_DIR] [--quick]
# --quick runs each program briefly, as a check that it still works; its figures mean little.
# The end-to-end and transport benchmarks serve on 127.0.0.1 port 80, each in a network namespace of
# its own (port80-run.sh; the machine-wide port-80 lock where none can be made); the scan benchmark
# reads /usr/share (with --quick, the cloud client's sources) three times, then once at batch size
# 1000 and once over the real cloud client (in a network namespace of its own too); the small scan
# runs scripts/scan.sh over 3 files five times (once with --quick) beside a trivial program's cold
# start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
seconds=3
for arg in "$@"; do
  case "$arg" in
    --quick) seconds=0.3 ;;
    *) build_dir=$arg ;;
  esac
done
"$here/scripts/build.sh" "$build_dir" >/dev/null
build_dir=$(cd "$build_dir" && pwd)
bin=$build_dir/bin
run() { (cd "$bin" && "$here/scripts/wine-env.sh" "$build_dir" wine "$@" 2>&1 | grep -v "no driver could be loaded"); }
status=0

echo "== channel: requests per second and latency by batch size (channel_bench.exe)"
run ./channel_bench.exe --seconds="$seconds" || status=1
echo
echo "== cloud client: body composition and answer handling per digest by batch size (cloud_bench.exe)"
run ./cloud_bench.exe || status=1
echo
echo "== trust check: first verification against cached repeats (trust_check_bench.exe)"
run ./trust_check_bench.exe || status=1
echo
echo "== end to end: digests per second through host, hub and cloud client (end_to_end_bench.exe)"
"$here/scripts/port80-run.sh" "$build_dir" end_to_end_bench bash -c "cd '$bin' && '$here/scripts/wine-env.sh' '$build_dir' wine ./end_to_end_bench.exe --seconds=$seconds" \
  2>&1 | grep -v "no driver could be loaded" | grep -v "^listening\|^stopped" || status=1
echo
echo "== one exchange: the client's transport beside a minimal synchronous WinINet program (transport_floor_bench.exe)"
"$here/scripts/port80-run.sh" "$build_dir" transport_floor_bench bash -c "cd '$bin' && '$here/scripts/wine-env.sh' '$build_dir' wine ./transport_floor_bench.exe" \
  2>&1 | grep -v "no driver could be loaded" | grep -v "^listening\|^stopped" || status=1

echo
echo "== scan command: beside its floor (open, read, close) and md5sum over one tree (scan_bench.sh)"
if [ "$seconds" = 3 ]; then
  "$here/scripts/scan_bench.sh" "$build_dir" --runs=3 /usr/share || status=1
  echo "-- the same at batch size 1000, one run"
  "$here/scripts/scan_bench.sh" "$build_dir" --runs=1 --batch-size=1000 /usr/share || status=1
  echo "-- the same over the real hub and cloud client against the reference cloud server, one run"
  "$here/scripts/scan_bench.sh" "$build_dir" --runs=1 --cloud /usr/share || status=1
else
  "$here/scripts/scan_bench.sh" "$build_dir" --runs=1 "$here/cloud" || status=1
fi

echo
echo "== small scan: scripts/scan.sh over 3 files beside a trivial Wine program's cold start (small_scan_bench.py)"
"$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
python3 "$here/bench/small_scan_bench.py" --build-dir "$build_dir" --runs="$([ "$seconds" = 3 ] && echo 5 || echo 1)" || status=1

"$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
exit $status
