#!/usr/bin/env bash
# Runs a command that serves 127.0.0.1 port 80 where no other run on the machine can meet it:
#
#   port80-run.sh [--own-session] BUILD_DIR NAME COMMAND [ARGS...]
#   port80-run.sh --check-wineserver PREFIX     (the check below, alone: 0 when it holds)
#   port80-run.sh --copy-prefix SOURCE DEST      (a prefix copied as into a slot of the pool)
#   port80-run.sh --namespace-problem            (why no namespace can be made here; nothing when one can)
#
# The command runs in a Linux network namespace of its own, with its own loopback brought up. Wine's
# sockets are made by the wineserver, not by the Windows program, so a program talks through the
# namespace its prefix's wineserver started in. The command therefore gets a Wine prefix of its own:
# the first free slot of the tree's pool (BUILD_DIR/port80/slot-N/wineprefix, a copy of the build
# tree's prefix made once, and again when that one is made anew), locked to this run, so the pool
# holds as many copies as port-80 runs ever went at once. That prefix's wineserver is started here,
# inside the namespace, after any earlier server of it has been ended. Before the command starts,
# the server that answers on the prefix's socket is found and checked to be in this namespace; a
# run where it is not ends with 1 and says why. wine-env.sh takes the prefix from VX_WINEPREFIX.
#
# Where no namespace can be made (not root, no unshare or ip), or with VX_PORT80_PATH=lock, the
# command waits instead for the machine-wide lock /tmp/vx-port80.lock behind every other port-80 run
# and uses the build tree's prefix (VX_PORT80_LOCK names another lock file). VX_PORT80_PATH=namespace
# refuses that fallback (exit 2).
# Either way the first line says which path the run took, and BUILD_DIR/port80/paths/NAME keeps it
# for the run's summary (port80-summary.sh). The exit status is the command's.
# SIGINT, SIGTERM and SIGHUP are handed on to the command. With --own-session (a person's main job
# at a terminal) the command runs in a session of its own, so that a Ctrl-C reaches it once, from
# here, and not a second time from the terminal.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
lock_file=${VX_PORT80_LOCK:-/tmp/vx-port80.lock}

say() { echo "port80-run: $*" >&2; }

# The pid of the wineserver serving PREFIX, or nothing. A prefix's server works in the folder of its
# socket, named server-<device>-<inode> of the prefix folder (both in hex), so the process whose
# working folder is that one is the server every Wine program of the prefix talks to.
server_of() {
  local key pid cwd comm
  key=server-$(stat -c '%D' "$1")-$(printf '%x' "$(stat -c '%i' "$1")")
  for pid in /proc/[0-9]*; do
    # The name first, read without a child process: a loaded machine runs hundreds of processes.
    read -r comm 2>/dev/null <"$pid/comm" || continue
    [[ $comm == wineserver* ]] || continue
    cwd=$(readlink "$pid/cwd" 2>/dev/null) || continue
    [[ ${cwd##*/} == "$key" && $(readlink "$pid/exe" 2>/dev/null) == */wineserver* ]] || continue
    echo "${pid#/proc/}"
    return 0
  done
}

# 0 when the wineserver of PREFIX runs in this process's network namespace; says why not otherwise.
check_wineserver() {
  local prefix=$1 pid mine theirs
  pid=$(server_of "$prefix")
  if [[ -z $pid ]]; then
    say "no wineserver runs for $prefix"
    return 1
  fi
  mine=$(readlink /proc/self/ns/net)
  theirs=$(readlink "/proc/$pid/ns/net")
  if [[ $theirs != "$mine" ]]; then
    say "the wineserver of $prefix (pid $pid) is in network namespace $theirs, not in this run's $mine"
    return 1
  fi
  echo "$pid"
}

# wait_server PREFIX up|gone: waits (at most 30 s) until a wineserver serves PREFIX, or none does.
wait_server() {
  local i
  for ((i = 0; i < 3000; ++i)); do
    if [[ -n $(server_of "$1") ]]; then [[ $2 == up ]] && return 0; else [[ $2 == gone ]] && return 0; fi
    sleep 0.01
  done
  return 1
}

record_path() {  # record_path BUILD_DIR NAME TEXT
  mkdir -p "$1/port80/paths" && echo "$3" >"$1/port80/paths/$2"
}

# The command as a child, with SIGINT, SIGTERM and SIGHUP handed on to it, so that it can stop in
# order and this script still cleans up after it; sets `status`.
run_child() {
  local child
  if [[ $own_session == yes ]]; then
    setsid "$@" <&0 9>&- &
  else
    "$@" <&0 9>&- &
  fi
  child=$!
  trap 'kill -INT $child 2>/dev/null' INT
  trap 'kill -TERM $child 2>/dev/null' TERM
  trap 'kill -HUP $child 2>/dev/null' HUP
  while true; do
    wait "$child"
    status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  trap - INT TERM HUP
}

# The part that runs inside the namespace: loopback, prefix, server, check, command, clean-up.
inside() {
  local build_dir=$1 name=$2 prefix=$3 outer=$4 pid status
  own_session=$5
  shift 5
  if ! ip link set lo up; then
    say "cannot bring up the loopback of the new network namespace"
    exit 1
  fi
  local mine
  mine=$(readlink /proc/self/ns/net)
  if [[ $mine == "$outer" ]]; then
    say "unshare gave no network namespace of its own ($mine)"
    exit 1
  fi
  export VX_WINEPREFIX=$prefix
  local env=("$here/scripts/wine-env.sh" "$build_dir")
  # A server of this prefix left by a run that was killed lives in that run's namespace: end it.
  if [[ -n $(server_of "$prefix") ]]; then
    "${env[@]}" wineserver -k </dev/null >/dev/null 2>&1
    if ! wait_server "$prefix" gone; then
      say "the wineserver that an earlier run left for $prefix does not end"
      exit 1
    fi
  fi
  # Started with nothing open, so that it holds none of the command's output; it ends with this
  # run, and by itself five minutes after its last program should this run be killed.
  "${env[@]}" wineserver -p300 </dev/null >/dev/null 2>&1 9>&-
  # The server is known by its socket folder, which it enters a moment after it starts; no Wine
  # program is started to wait for that, since the command's first one starts the services anyway.
  wait_server "$prefix" up
  if ! pid=$(check_wineserver "$prefix"); then
    "${env[@]}" wineserver -k </dev/null >/dev/null 2>&1
    exit 1
  fi
  say "$name runs in network namespace $mine of its own (loopback up), beside wineserver $pid of $prefix in it"
  # A person's job in a session of its own is no test of the run's summary.
  [[ $own_session == yes ]] || record_path "$build_dir" "$name" "namespace $mine"
  status=0
  run_child "$@"
  "${env[@]}" wineserver -k </dev/null >/dev/null 2>&1
  wait_server "$prefix" gone || say "the wineserver of $prefix did not end"
  exit "$status"
}

# Why no namespace can be made here, or nothing when one can.
namespace_problem() {
  if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "no unshare or ip on this machine"
  elif ! unshare -n ip link set lo up 2>/dev/null; then
    echo "unshare -n is not allowed to $(id -un)"
  fi
}

# Copies the prefix SOURCE to DEST while other tests of the tree run in it. Their temporary folders
# are left out (they come and go, and belong to those tests), and a file that goes away or changes
# while it is read is no failure (tar's status 1): the server writes its registry files by renaming
# a new one into place, so either the old or the new one is copied whole.
copy_prefix() {
  local source=$1 dest=$2 made taken
  mkdir -p "$dest" || return 1
  tar -C "$source" --exclude='./drive_c/users/*/Temp/*' --warning=no-file-changed \
    --warning=no-file-removed -cf - . | tar -C "$dest" -xf -
  made=${PIPESTATUS[0]} taken=${PIPESTATUS[1]}
  if ((made > 1 || taken != 0)) || [[ ! -f $dest/system.reg ]]; then
    say "cannot copy the Wine prefix $source (tar: $made, $taken)"
    return 1
  fi
}

# The copy of the build tree's prefix in FOLDER, made anew when that prefix was made anew.
private_prefix() {
  local build_dir=$1 folder=$2
  local source=$build_dir/wineprefix
  local prefix=$folder/wineprefix stamp
  if [[ ! -f $source/system.reg ]]; then
    say "the build tree has no Wine prefix ($source): run scripts/setup.sh"
    return 1
  fi
  stamp="$(stat -c '%i' "$source") $(cat "$source/.update-timestamp" 2>/dev/null)"
  if [[ ! -f $prefix/system.reg || $(cat "$folder/source-stamp" 2>/dev/null) != "$stamp" ]]; then
    if [[ -d $prefix ]]; then
      WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1
      wait_server "$prefix" gone
    fi
    rm -rf "$prefix" "$prefix.new"
    copy_prefix "$source" "$prefix.new" && mv "$prefix.new" "$prefix" || return 1
    echo "$stamp" >"$folder/source-stamp"
  fi
  echo "$prefix"
}

if [[ ${1:-} == --copy-prefix && $# -eq 3 ]]; then
  copy_prefix "$2" "$3"
  exit
fi
if [[ ${1:-} == --namespace-problem && $# -eq 1 ]]; then
  namespace_problem
  exit 0
fi
if [[ ${1:-} == --check-wineserver && $# -eq 2 ]]; then
  check_wineserver "$2" >/dev/null
  exit
fi
if [[ ${1:-} == --inside ]]; then
  shift
  inside "$@"
fi
own_session=no
if [[ ${1:-} == --own-session ]]; then
  own_session=yes
  shift
fi
if [[ $# -lt 3 ]]; then
  echo "usage: port80-run.sh [--own-session] BUILD_DIR NAME COMMAND [ARGS...] | --check-wineserver PREFIX | --namespace-problem" >&2
  exit 2
fi
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)
name=$2
shift 2

path=${VX_PORT80_PATH:-namespace}
problem=
if [[ $path != lock ]]; then
  problem=$(namespace_problem)
  if [[ -n $problem && $path == namespace && -n ${VX_PORT80_PATH:-} ]]; then
    say "no network namespace for $name: $problem"
    exit 2
  fi
fi

if [[ $path == lock || -n $problem ]]; then
  why=${problem:-VX_PORT80_PATH=lock}
  say "$name waits for the machine-wide lock $lock_file ($why), with the build tree's prefix"
  record_path "$build_dir" "$name" "lock ($why)"
  exec flock "$lock_file" "$@"
fi

# The first free slot: its prefix and that prefix's server are this run's alone while it holds the
# slot's lock (the command does not inherit it).
slot=0
while true; do
  mkdir -p "$build_dir/port80/slot-$slot"
  exec 9>"$build_dir/port80/slot-$slot/lock"
  flock -n 9 && break
  slot=$((slot + 1))
done
prefix=$(private_prefix "$build_dir" "$build_dir/port80/slot-$slot") || exit 1
exec unshare -n -- "$0" --inside "$build_dir" "$name" "$prefix" "$(readlink /proc/self/ns/net)" \
  "$own_session" "$@"
