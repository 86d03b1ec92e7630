#!/usr/bin/env bash
# The full soak: 10 000 batches through Corvane.exe, the real Tessark.dll and the stand-in
# Nubrel.dll, every answer checked, the host's handle count, thread count and private memory
# compared between warm-up and end. CI runs the same program with 300 batches.
#   scripts/soak.sh [BUILD_DIR] [--batches=N] [--batch-size=N] [--warmup=N] [--memory-slack-kib=N]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VX_BUILD_DIR:-$here/build}
if [[ $# -gt 0 && $1 != --* ]]; then
  build_dir=$1
  shift
fi
# Absolute: the program runs from bin/, and a relative tree would put a second Wine prefix there.
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
"$here/scripts/build.sh" "$build_dir"
cd "$build_dir/bin"
exec "$here/scripts/wine-env.sh" "$build_dir" wine ./channel_soak.exe --batches=10000 "$@"
