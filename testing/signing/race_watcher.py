#!/usr/bin/env python3
"""Turns a library's path to another file the moment the path's file is opened, from outside Wine.

  race_watcher.py ROOT

The test program prepares ROOT/<n>/ for attempt n and then writes the file ROOT/<n>.<kind>, whose
content, when there is any, is the library's file name (x.dll otherwise):

  link    ROOT/<n>/link is made a symbolic link to "good"; on the first open of good/x.dll it is
          turned to "evil" (a new link renamed over the old one).
  rename  on the first open of ROOT/<n>/dir/x.dll, "dir" is renamed to "dir.old" and "evil" to
          "dir".
  swap    on the first close of ROOT/<n>/dir/x.dll (the moment a check that opened the file by its
          path is done with it), evil/x.dll is renamed over it; a handle still open keeps the
          replaced file's own, now nameless, contents.

The watcher writes ROOT/ready once it watches ROOT, and ROOT/<n>.armed once the attempt's watch is
set. ROOT/stop ends it and removes ROOT (links and all, which the test program under Wine could
not); so does an hour.
"""
import ctypes
import os
import shutil
import struct
import sys
import time

IN_CLOSE_WRITE = 0x08
IN_CLOSE_NOWRITE = 0x10
IN_OPEN = 0x20
IN_MOVED_TO = 0x80
EVENT = struct.Struct("iIII")


def main(root):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init()
    if fd < 0:
        raise SystemExit("inotify_init failed")
    root_watch = libc.inotify_add_watch(fd, root.encode(), IN_CLOSE_WRITE | IN_MOVED_TO)
    with open(os.path.join(root, "ready"), "w"):
        pass
    pending = {}
    deadline = time.monotonic() + 3600
    while time.monotonic() < deadline:
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            watch, mask, _, length = EVENT.unpack_from(data, at)
            name = data[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0").decode()
            at += EVENT.size + length
            if watch == root_watch:
                if name == "stop":
                    shutil.rmtree(root, ignore_errors=True)
                    return
                attempt, _, kind = name.partition(".")
                if kind not in ("link", "rename", "swap"):
                    continue
                folder = os.path.join(root, attempt)
                with open(os.path.join(root, name), encoding="utf-8") as trigger:
                    library = trigger.read().strip() or "x.dll"
                if kind == "link":
                    os.symlink("good", os.path.join(folder, "link"))
                    watched = os.path.join(folder, "good")
                else:
                    watched = os.path.join(folder, "dir")
                events = IN_CLOSE_NOWRITE if kind == "swap" else IN_OPEN
                pending[libc.inotify_add_watch(fd, watched.encode(), events)] = (kind, folder, library)
                with open(os.path.join(root, attempt + ".armed"), "w"):
                    pass
            elif watch in pending and mask & (IN_OPEN | IN_CLOSE_NOWRITE) and name == pending[watch][2]:
                kind, folder, library = pending.pop(watch)
                if kind == "swap":
                    os.rename(os.path.join(folder, "evil", library), os.path.join(folder, "dir", library))
                elif kind == "link":
                    os.symlink("evil", os.path.join(folder, "link.new"))
                    os.rename(os.path.join(folder, "link.new"), os.path.join(folder, "link"))
                else:
                    os.rename(os.path.join(folder, "dir"), os.path.join(folder, "dir.old"))
                    os.rename(os.path.join(folder, "evil"), os.path.join(folder, "dir"))
                libc.inotify_rm_watch(fd, watch)


if __name__ == "__main__":
    main(sys.argv[1])
