#!/usr/bin/env bash
# Builds the tree, runs the benchmark programs, prints each one's figures beside the baseline it
# measures in the same run, and writes them into the benchmarks page:
#   bench.sh [BUILD_DIR] [--quick] [--only=NAME,...] [--page=FILE | --no-page]
# NAME is one of: channel cloud trust end-to-end transport scan small-scan soak (default: all). The page
# (docs/benchmarks.md unless --page names another) is bench/benchmarks.md.in with each benchmark's
# figures filled in; a benchmark left out by --only, or one that failed, keeps the figures the page
# already has. --quick runs each program briefly, as a check that it still works: its figures mean
# little, so it writes no page unless --page is given.
# The end-to-end and transport benchmarks serve on 127.0.0.1 port 80, each in a network namespace of
# its own (port80-run.sh; the machine-wide port-80 lock where none can be made); the scan benchmark
# reads /usr/share (with --quick, the cloud client's sources) three times, then once at batch size
# 1000 and once over the real cloud client (in a network namespace of its own too); the small scan
# runs scripts/scan.sh over 3 files five times (once with --quick) beside a trivial program's cold
# start; the soak is scripts/soak.sh's, 10 000 batches (300 with --quick) over the stand-in cloud
# client and then over the real one against the reference cloud server.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
all="channel cloud trust end-to-end transport scan small-scan soak"
seconds=3
only=$all
page=default
for arg in "$@"; do
  case "$arg" in
    --quick) seconds=0.3 ;;
    --only=*) only=${arg#--only=}; only=${only//,/ } ;;
    --page=*) page=${arg#--page=} ;;
    --no-page) page= ;;
    -*) echo "bench.sh: unknown option $arg" >&2; exit 2 ;;
    *) build_dir=$arg ;;
  esac
done
for name in $only; do
  case " $all " in
    *" $name "*) ;;
    *) echo "bench.sh: no benchmark named $name (there are: $all)" >&2; exit 2 ;;
  esac
done
if [ "$page" = default ]; then
  if [ "$seconds" = 3 ]; then page=$here/docs/benchmarks.md; else page=; fi
fi
"$here/scripts/build.sh" "$build_dir" >/dev/null
build_dir=$(cd "$build_dir" && pwd)
bin=$build_dir/bin
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
status=0

run() { (cd "$bin" && "$here/scripts/wine-env.sh" "$build_dir" wine "$@" 2>&1 | grep -v "no driver could be loaded"); }
load() { cut -d' ' -f1 /proc/loadavg; }
machine() {
  local cpu memory wine_version debian
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  memory=$(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
  wine_version=$("$here/scripts/wine-env.sh" "$build_dir" wine --version 2>/dev/null || echo "Wine of unknown version")
  debian=$(cat /etc/debian_version 2>/dev/null || echo "?")
  echo "$wine_version on Debian $debian, $(nproc) CPUs ($cpu), $memory"
}
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo "unknown")
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no -- . ':!docs' 2>/dev/null)" ]; then
  commit="$commit with uncommitted changes"
fi
where=$(machine)

# section NAME TITLE COMMAND...: runs COMMAND when NAME is chosen, shows its output and keeps it, with
# when and under what load it ran, for the page.
section() {
  local name=$1 title=$2 before after
  shift 2
  case " $only " in *" $name "*) ;; *) return 0 ;; esac
  echo "== $title"
  before=$(load)
  if ! "$@" 2>&1 | tee "$results/$name.out"; then
    echo "bench.sh: $name failed; the page keeps its earlier figures of it" >&2
    rm -f "$results/$name.out"
    status=1
    return 0
  fi
  after=$(load)
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') at commit $commit; $where; load average (1 minute)" \
       "$before at the start, $after at the end." > "$results/$name.meta"
  echo
}

channel() { run ./channel_bench.exe --seconds="$seconds"; }
cloud() { run ./cloud_bench.exe; }
trust() { run ./trust_check_bench.exe; }
# port80_bench NAME PROGRAM [ARGS]: PROGRAM.exe under port80-run.sh, its run called NAME.
port80_bench() {
  "$here/scripts/port80-run.sh" "$build_dir" "$1" bash -c "cd '$bin' && '$here/scripts/wine-env.sh' '$build_dir' wine ./$2.exe ${3:-}" \
    2>&1 | grep -v "no driver could be loaded" | grep -v "^listening\|^stopped"
}
end_to_end() { port80_bench end_to_end_bench end_to_end_bench "--seconds=$seconds"; }
transport() { port80_bench transport_floor_bench transport_floor_bench; }
scan() {
  local failed=0
  if [ "$seconds" = 3 ]; then
    echo "-- batch size 100, stand-in engine hub, three runs"
    "$here/scripts/scan_bench.sh" "$build_dir" --runs=3 /usr/share || failed=1
    echo "-- batch size 1000, stand-in engine hub, one run"
    "$here/scripts/scan_bench.sh" "$build_dir" --runs=1 --batch-size=1000 /usr/share || failed=1
    echo "-- batch size 100, the real hub and cloud client against the reference cloud server, one run"
    "$here/scripts/scan_bench.sh" "$build_dir" --runs=1 --cloud /usr/share || failed=1
  else
    "$here/scripts/scan_bench.sh" "$build_dir" --runs=1 "$here/cloud" || failed=1
  fi
  return $failed
}
small_scan() {
  "$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
  python3 "$here/bench/small_scan_bench.py" --build-dir "$build_dir" --runs="$([ "$seconds" = 3 ] && echo 5 || echo 1)"
}

soak() {
  local batches failed=0
  batches=$([ "$seconds" = 3 ] && echo 10000 || echo 300)
  echo "-- the stand-in Nubrel.dll"
  run ./channel_soak.exe --batches="$batches" || failed=1
  echo "-- the real Nubrel.dll against the reference cloud server"
  port80_bench channel_soak_cloud channel_soak "--cloud --batches=$batches" || failed=1
  return $failed
}

section channel "channel: requests per second and latency by batch size (channel_bench.exe)" channel
section cloud "cloud client: body composition and answer handling per digest by batch size (cloud_bench.exe)" cloud
section trust "trust check: first verification against cached repeats (trust_check_bench.exe)" trust
section end-to-end "end to end: digests per second through host, hub and cloud client (end_to_end_bench.exe)" end_to_end
section transport "one exchange: the client's transport beside a minimal synchronous WinINet program (transport_floor_bench.exe)" transport
section scan "scan command: beside its floor (open, read, close) and md5sum over one tree (scan_bench.sh)" scan
section small-scan "small scan: scripts/scan.sh over 3 files beside a trivial Wine program's cold start (small_scan_bench.py)" small_scan
section soak "soak: the scan host's handles, threads and private memory over many batches (channel_soak.exe)" soak

"$here/scripts/wine-env.sh" "$build_dir" wineserver -k 2>/dev/null || true
if [ -n "$page" ]; then
  python3 "$here/bench/bench_page.py" --template "$here/bench/benchmarks.md.in" --page "$page" --results "$results" || status=1
fi
exit $status
