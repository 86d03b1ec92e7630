#!/bin/sh
# Builds minimal_controller.cpp outside the build tree with exactly the command line that
# controller/README.md documents, runs it under the build tree's Wine prefix against the built
# Corvane.exe and the scripted stand-in hub, and checks what it printed.
#   out_of_tree_build.sh CXX SOURCE_DIR BUILD_DIR
set -eu
cxx=$1 source=$2 build=$3
work=$(mktemp -d /tmp/vx-out-of-tree.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$source/controller/tests/out_of_tree/minimal_controller.cpp" "$work/app.cpp"
cd "$work"

# The documented command line (controller/README.md, "Building a controller outside this tree").
"$cxx" -std=c++17 -municode -I "$source" app.cpp \
    "$build/lib/libcontroller.a" "$build/lib/libfoundation.a" -static -o app.exe

folder=$("$source/scripts/wine-env.sh" "$build" winepath -w "$build/bin" 2>/dev/null | tr -d '\r')
"$source/scripts/wine-env.sh" "$build" wine ./app.exe "$folder" ScriptedEngine.dll > out.txt 2> err.txt || {
  echo "app.exe failed with status $?"; cat out.txt err.txt; exit 1; }
tr -d '\r' < out.txt > lines.txt
cat lines.txt
# Two answers, each a digest the stand-in left as it came: the own cloud on and silent, the other
# two engines not selected.
[ "$(grep -c '^tag [0-9]*: nd no verdict, qm off, qh off$' lines.txt)" = 2 ] || { echo "unexpected output"; exit 1; }
echo "built and ran outside the tree"
