#!/usr/bin/env bash
# Proves the test run stable under load: runs the whole test run N times in the main build tree,
# each time with a second whole test run in another build tree (its own Wine prefix) at the same
# time, and reports every failure (test, run, tree) and a summary. Exits 1 when any test failed in
# any run, 2 when a tree cannot be set up or built.
#
#   scripts/stability.sh [--runs=N] [--tree-a=DIR] [--tree-b=DIR] [CTEST_ARGS...]
#
# Defaults: 5 runs; tree A is VX_BUILD_DIR or build/, tree B is build-stability-b/. Both trees are
# set up and built first. Logs land in each tree's stability-logs/ folder, one per run.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=5
tree_a=${VX_BUILD_DIR:-$here/build}
tree_b=$here/build-stability-b
ctest_args=()
for arg in "$@"; do
  case $arg in
    --runs=*) runs=${arg#--runs=} ;;
    --tree-a=*) tree_a=${arg#--tree-a=} ;;
    --tree-b=*) tree_b=${arg#--tree-b=} ;;
    *) ctest_args+=("$arg") ;;
  esac
done
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: stability.sh [--runs=N] [--tree-a=DIR] [--tree-b=DIR] [CTEST_ARGS...]" >&2
  exit 2
fi
mkdir -p "$tree_a" "$tree_b"
tree_a=$(cd "$tree_a" && pwd)
tree_b=$(cd "$tree_b" && pwd)
if [[ $tree_a == "$tree_b" ]]; then
  echo "stability: the two build trees must differ" >&2
  exit 2
fi

for tree in "$tree_a" "$tree_b"; do
  if ! VX_BUILD_DIR=$tree "$here/scripts/setup.sh" >/dev/null || ! "$here/scripts/build.sh" "$tree" >/dev/null; then
    echo "stability: cannot set up or build $tree" >&2
    exit 2
  fi
  mkdir -p "$tree/stability-logs"
done

# One whole test run in one tree; its log, then the names of the tests that failed, one a line.
run_tree() {
  local tree=$1 run=$2
  local log=$tree/stability-logs/run-$run.log
  (cd "$tree" && ctest --output-on-failure -j"$(nproc)" "${ctest_args[@]}") >"$log" 2>&1
  local status=$?
  "$here/scripts/wine-env.sh" "$tree" wineserver -k 2>/dev/null || true
  # ctest lists each failed test as "  <number> - <name> (<reason>)" after its summary line.
  sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\)$/\1/p' \
    >"$tree/stability-logs/run-$run.failed"
  if [[ $status -ne 0 && ! -s $tree/stability-logs/run-$run.failed ]]; then
    echo "(the test run itself, exit status $status)" >"$tree/stability-logs/run-$run.failed"
  fi
}

failures=()
started=$(date +%s)
for ((run = 1; run <= runs; ++run)); do
  run_started=$(date +%s)
  run_tree "$tree_a" "$run" &
  pid_a=$!
  run_tree "$tree_b" "$run" &
  pid_b=$!
  wait "$pid_a" "$pid_b"
  line="run $run of $runs ($(($(date +%s) - run_started)) s):"
  for tree in "$tree_a" "$tree_b"; do
    count=0
    while IFS= read -r failed; do
      [[ -n $failed ]] || continue
      failures+=("$failed|$run|$tree")
      count=$((count + 1))
    done <"$tree/stability-logs/run-$run.failed"
    line+=" $(basename "$tree") $count failed;"
  done
  echo "$line"
done

echo
echo "stability: $runs runs in each of two trees at the same time, $(($(date +%s) - started)) s"
echo "  tree A: $tree_a"
echo "  tree B: $tree_b"
if [[ ${#failures[@]} -eq 0 ]]; then
  echo "every test passed in every run of both trees"
  exit 0
fi
echo "failures (test, run, tree; the run's log is in the tree's stability-logs/run-N.log):"
for f in "${failures[@]}"; do
  IFS='|' read -r test run tree <<<"$f"
  echo "  $test | run $run | $(basename "$tree")"
done
echo "failures per test:"
for f in "${failures[@]}"; do
  IFS='|' read -r test _ _ <<<"$f"
  echo "${test%% (*}"
done | sort | uniq -c | sort -rn | sed 's/^/  /'
exit 1
