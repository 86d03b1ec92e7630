#!/usr/bin/env bash
# Starts the build tree's wineserver and the prefix's services for a test run, detached from every
# test's output:   wine-server-up.sh BUILD_DIR   (with --down after BUILD_DIR: stops them)
# Whatever wine process starts the server (or a service) first hands it its open files, and the
# server outlives that process while any other runs: a test whose output pipe the server holds
# looks unfinished to CTest until the whole run is over, and then passes its time-out. Started here,
# with nothing open, the server persists until the run's clean-up stops it (wineserver -k).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
env=("$here/scripts/wine-env.sh" "$1")
if [ "${2:-}" = --down ]; then
  "${env[@]}" wineserver -k </dev/null >/dev/null 2>&1
  exit 0
fi
# This run's port-80 tests say afresh which path they took (port80-run.sh, port80-summary.sh).
rm -rf "$1/port80/paths"
# A server left from the build ends by itself once its processes have; one with work still running
# (another run on this tree) is kept, and this run shares it.
timeout 30 "${env[@]}" wineserver -w </dev/null >/dev/null 2>&1
"${env[@]}" wineserver -p </dev/null >/dev/null 2>&1
"${env[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1
exit 0
