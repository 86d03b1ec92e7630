#!/usr/bin/env bash
# Runs a command inside the build tree's private Wine prefix: wine-env.sh BUILD_DIR COMMAND [ARGS...]
# VX_WINEPREFIX names another prefix instead (port80-run.sh gives a port-80 run one of its own).
set -eu
mkdir -p "$1"
build_dir=$(cd "$1" && pwd); shift
export WINEPREFIX="${VX_WINEPREFIX:-$build_dir/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec "$@"
