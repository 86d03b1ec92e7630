#!/usr/bin/env bash
# Runs every fuzz target of the native fuzz build (fuzz/README.md) for SECONDS each (default 180),
# at most VX_FUZZ_JOBS targets at a time (default 4), and prints per target the executions, the
# coverage (edges) and the findings. New corpus entries are kept in BUILD/corpus/<target>/, findings
# (the inputs that broke a target) in BUILD/findings/<target>/; the committed seeds in
# fuzz/corpus/<target>/ are read, never written. BUILD is VX_FUZZ_BUILD_DIR, default build-fuzz/;
# VX_FUZZ_TARGETS="a b" runs only those targets.
# Exit status 1 when any target has a finding.
#
#   scripts/fuzz.sh            # three minutes a target
#   scripts/fuzz.sh 600        # ten
#   scripts/fuzz.sh --replay   # only the committed corpus through every target, as CI does
#   scripts/fuzz.sh --coverage # the line coverage of the product's files that the committed and
#                              # the kept corpus reach (built into BUILD-coverage/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=${VX_FUZZ_JOBS:-4}
seconds=180
replay=0
coverage=0
case "${1:-}" in
  --replay) replay=1 ;;
  --coverage) coverage=1 ;;
  '') ;;
  *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS|--replay|--coverage]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

"$here/scripts/setup.sh" --fuzz >/dev/null
deps_dir=${VX_DEPS_DIR:-$here/.deps}
jsoncpp_dir=$(ls -d "$deps_dir"/libjsoncpp-1.9.5* | head -n1)
configure_and_build() {
  CC=clang-15 CXX=clang++-15 cmake -S "$here/fuzz" -B "$1" -G Ninja -DVX_JSONCPP_DIR="$jsoncpp_dir" "${@:2}" >/dev/null
  cmake --build "$1" -j"${VX_BUILD_JOBS:-$jobs}" >/dev/null
}

if [ "$coverage" = 1 ]; then
  cov_dir=$build_dir-coverage
  configure_and_build "$cov_dir" -DVX_FUZZ_COVERAGE=ON
  rm -rf "$cov_dir/profiles" && mkdir -p "$cov_dir/profiles"
  objects=()
  for exe in "$cov_dir"/bin/fuzz_*; do
    name=${exe##*/fuzz_}
    corpora=("$here/fuzz/corpus/$name")
    [ -d "$build_dir/corpus/$name" ] && corpora+=("$build_dir/corpus/$name")
    LLVM_PROFILE_FILE="$cov_dir/profiles/$name.profraw" "$exe" -runs=0 "${corpora[@]}" >/dev/null 2>&1
    objects+=(-object "$exe")
  done
  llvm-profdata-15 merge -sparse "$cov_dir"/profiles/*.profraw -o "$cov_dir/profiles/all.profdata"
  # The product's files only: the seams, the targets and the JSON library are left out.
  exec llvm-cov-15 report "${objects[@]:1}" -instr-profile="$cov_dir/profiles/all.profdata" \
    "$here/cloud" "$here/foundation" "$here/host" "$here/hub" "$here/tools"
fi

configure_and_build "$build_dir"
# A finding's stack names its functions and lines (the replay's too: ctest passes this on).
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-15/bin/llvm-symbolizer}

if [ "$replay" = 1 ]; then
  cd "$build_dir" && exec ctest -R '^fuzz_replay_' --output-on-failure -j"$jobs"
fi

targets=${VX_FUZZ_TARGETS:-$(cd "$build_dir/bin" && ls fuzz_* | sed 's/^fuzz_//')}
mkdir -p "$build_dir/logs"
run_one() {
  local name=$1 dict=()
  mkdir -p "$build_dir/corpus/$name" "$build_dir/findings/$name"
  [ -f "$here/fuzz/dict/$name.dict" ] && dict=(-dict="$here/fuzz/dict/$name.dict")
  # The first folder receives new entries; the committed seeds are read from the second.
  "$build_dir/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/findings/$name/" "${dict[@]}" \
    "$build_dir/corpus/$name" "$here/fuzz/corpus/$name" >"$build_dir/logs/$name.log" 2>&1 || true
}
export -f run_one
export build_dir here seconds
echo "fuzz: $(echo $targets | wc -w) targets, ${seconds}s each, $jobs at a time"
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'

status=0
printf '%-16s %12s %8s %8s %9s\n' target executions edges corpus findings
for name in $targets; do
  log=$build_dir/logs/$name.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  entries=$(ls "$build_dir/corpus/$name" | wc -l)
  findings=$(ls "$build_dir/findings/$name" | wc -l)
  printf '%-16s %12s %8s %8s %9s\n' "$name" "${execs:-?}" "${edges:-?}" "$entries" "$findings"
  [ "$findings" = 0 ] || status=1
done
[ "$status" = 0 ] || echo "fuzz: findings kept in $build_dir/findings/ (each run's log in $build_dir/logs/)"
exit $status
