#!/usr/bin/env bash
# Says which path each port-80 test of the last test run in BUILD_DIR took (port80-run.sh records
# it): a network namespace of its own, or the machine-wide lock.   port80-summary.sh BUILD_DIR
set -u
folder=$1/port80/paths
[[ -d $folder ]] || exit 0
names=()
for f in "$folder"/*; do [[ -f $f ]] && names+=("$f"); done
[[ ${#names[@]} -gt 0 ]] || exit 0
own=0
locked=()
for f in "${names[@]}"; do
  path=$(cat "$f")
  if [[ $path == namespace* ]]; then
    own=$((own + 1))
  else
    locked+=("  ${f##*/}: $path")
  fi
done
echo "port-80 tests: $own in network namespaces of their own, ${#locked[@]} under the machine-wide lock ${VX_PORT80_LOCK:-/tmp/vx-port80.lock}"
for line in "${locked[@]}"; do echo "$line"; done
exit 0
