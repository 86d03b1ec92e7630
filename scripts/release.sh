#!/usr/bin/env bash
# Makes a release of the commit checked out here: release.sh [--sign-cert CERT --sign-key KEY] [OUT]
#
# Builds the three deliverables from a clean clone of HEAD (uncommitted changes are not in it) in a
# temporary folder, and writes OUT/Corvane-<version>-<commit>/ (default OUT: build-release/): the
# deliverables signed with CERT (PEM, the certificate first, then its chain) and KEY (PEM), or,
# without them, OUT/Corvane-<version>-<commit>-unsigned/ with the deliverables as built; the SPDX
# bill of materials; SHA256SUMS. Nothing is written unless every deliverable passes its checks
# (tools/release/release_checks.py). VX_SETTINGS_FILE chooses the build settings (default: the
# commit's settings/build_settings.json); VX_DEPS_DIR where the jsoncpp sources are (default
# .deps/, as scripts/setup.sh fetches them); VX_BUILD_JOBS caps the build's parallel jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() { echo "usage: scripts/release.sh [--sign-cert CERT --sign-key KEY] [OUT]" >&2; exit 2; }
cert="" key="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sign-cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
    --sign-cert=*) cert=${1#*=}; shift ;;
    --sign-key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --sign-key=*) key=${1#*=}; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1" >&2; usage ;;
    *) [ -z "$out" ] || usage; out=$1; shift ;;
  esac
done
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  echo "release: --sign-cert and --sign-key go together" >&2; exit 2
fi
for f in "$cert" "$key"; do
  [ -z "$f" ] || [ -r "$f" ] || { echo "release: cannot read $f" >&2; exit 2; }
done
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
[ -z "$cert" ] || { cert=$(absolute "$cert"); key=$(absolute "$key"); }
out=${out:-$here/build-release}
mkdir -p "$out" && out=$(cd "$out" && pwd)

deps_dir=${VX_DEPS_DIR:-$here/.deps}
jsoncpp_dir=$deps_dir/libjsoncpp-1.9.5
[ -f "$jsoncpp_dir/src/lib_json/json_value.cpp" ] || {
  echo "release: no jsoncpp sources at $jsoncpp_dir; run scripts/setup.sh first" >&2; exit 2; }
settings=${VX_SETTINGS_FILE:-}
[ -z "$settings" ] || settings=$(absolute "$settings")

commit=$(git -C "$here" rev-parse HEAD)
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  echo "release: the work tree has uncommitted changes; the release is of commit $commit without them" >&2
fi
commit_time=$(TZ=UTC git -C "$here" log -1 --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%SZ "$commit")

work=$(mktemp -d "${TMPDIR:-/tmp}/vx-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-local --no-checkout "$here" "$work/source"
git -C "$work/source" checkout --quiet --detach "$commit"

configure=(-DCMAKE_TOOLCHAIN_FILE="$work/source/cmake/toolchain-i686-mingw.cmake" -DVX_JSONCPP_DIR="$jsoncpp_dir")
[ -z "$settings" ] || configure+=(-DVX_SETTINGS_FILE="$settings")
echo "release: building commit $commit in $work/build"
cmake -S "$work/source" -B "$work/build" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$work/build" -j"${VX_BUILD_JOBS:-$(nproc)}" --target Corvane Tessark Nubrel >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2; echo "release: the build failed" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
settings_used=$(sed -n 's/^VX_SETTINGS_FILE:FILEPATH=//p' "$work/build/CMakeCache.txt")

sign=()
[ -z "$cert" ] || sign=(--sign-cert "$cert" --sign-key "$key")
python3 "$work/source/tools/release/make_release.py" --bin "$work/build/bin" --out "$out" \
  --version "$version" --commit "$commit" --commit-time "$commit_time" --jsoncpp "$jsoncpp_dir" \
  --settings "$settings_used" --objdump i686-w64-mingw32-objdump "${sign[@]}"
